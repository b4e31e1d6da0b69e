# Cross toolchain of the 64-bit test twin: the same sources as 64-bit Windows
# images, run under 64-bit Wine on machines whose kernel runs no 32-bit code.
# Never shipped.
set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# The wine wrapper picks the 32-bit loader whenever 32-bit Wine is installed.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
