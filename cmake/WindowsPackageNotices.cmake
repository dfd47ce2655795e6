# Writes the package's NOTICES.txt, with Windows line ends: the notices of the
# third-party code compiled into Quorvel.dll, pugixml's licence taken from
# the very source the DLLs were built from:
# cmake -DIN= -DPUGIXML_LICENSE= -DOUT= -P WindowsPackageNotices.cmake
cmake_minimum_required(VERSION 3.20)
file(READ ${IN} notices)
file(READ ${PUGIXML_LICENSE} pugixml)
string(REPLACE "%PUGIXML_LICENSE%" "${pugixml}" notices "${notices}")
string(REPLACE "\r\n" "\n" notices "${notices}")
string(REPLACE "\n" "\r\n" notices "${notices}")
file(WRITE ${OUT} "${notices}")
