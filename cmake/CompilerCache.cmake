# Compiles through ccache where it is installed, so that a fresh clone, whose build folders start
# empty, compiles only what changed since this machine last built the project. Paths below the
# source folder are rewritten relative and the working directory is left out of the hash, so
# clones in different folders share one cache (in the user's cache folder, ccache's default);
# the sloppiness is what precompiled headers need. Set FENNEX_SOURCE_ROOT before including.
find_program(FENNEX_CCACHE ccache)
if(FENNEX_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(launcher env CCACHE_BASEDIR=${FENNEX_SOURCE_ROOT} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${FENNEX_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
