# The shared corpus of real tiles, tilemaps and text, for the benchmark and the finder's test
# bed: beside the source tree or beside the folder that holds it. Empty where there is none;
# the users fall back on generated data then.
set(ROMCODEC_CORPUS "" CACHE PATH "Folder of the real tiles, tilemaps and text")
if(NOT ROMCODEC_CORPUS)
  foreach(candidate ${PROJECT_SOURCE_DIR}/../shared/corpus ${PROJECT_SOURCE_DIR}/../../shared/corpus)
    if(NOT ROMCODEC_CORPUS AND EXISTS ${candidate}/MANIFEST.md)
      get_filename_component(ROMCODEC_CORPUS ${candidate} ABSOLUTE)
    endif()
  endforeach()
endif()
