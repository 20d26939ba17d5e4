// The one-block commands, for a quick job without a script:
//   romcodec --unpack FORMAT FILE OFFSET OUT [UNPACKED_LENGTH]
//   romcodec --pack FORMAT IN OUT [--pack=MODE]
// Each runs the decode or encode frame once, with the error lines, exit status and safe file
// writes of a script command.
#pragma once

#include "workspace.h"

namespace romcodec {

// The words after "--unpack" and after "--pack"; both return the exit status.
int run_unpack_command(int argc, char** argv, workspace& ws);
int run_pack_command(int argc, char** argv, workspace& ws);

}  // namespace romcodec
