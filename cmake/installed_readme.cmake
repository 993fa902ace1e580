# cmake -DREADME=... -DTOP=... -DOUT=... -P installed_readme.cmake
# The README as installed: the source tree's opening (how to build, demo
# and test it) gives way to TOP, which says what the installed files are.
file(READ "${README}" text)
string(FIND "${text}" "\n## What it does\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README} has no \"## What it does\" section")
endif()
string(SUBSTRING "${text}" ${at} -1 rest)
file(READ "${TOP}" top)
file(WRITE "${OUT}" "${top}${rest}")
