# Writes the man page from the text that `romcodec --help` prints, so that the two never
# differ. Run as: cmake -DTOOL=path/to/romcodec -DVERSION=x.y.z -DOUT=romcodec.1 -P help_to_man.cmake
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help failed")
endif()
# roff reads a backslash as an escape and a line opening with . or ' as a request.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(REGEX REPLACE "\n$" "" help "${help}")
# The usage lines, then everything after the first blank line.
string(FIND "${help}" "\n\n" split)
string(SUBSTRING "${help}" 0 ${split} usage)
math(EXPR split "${split} + 2")
string(SUBSTRING "${help}" ${split} -1 description)
file(WRITE ${OUT} ".TH ROMCODEC 1 \"\" \"romcodec ${VERSION}\" \"User Commands\"
.SH NAME
romcodec \\- unpack and pack the compressed blocks of ROM images by a script
.SH SYNOPSIS
.nf
${usage}
.fi
.SH DESCRIPTION
.nf
${description}
.fi
.SH SEE ALSO
The README that comes with romcodec: scripts, formats, error lines and the C and Python library.
")
