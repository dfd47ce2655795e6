# Writes the package's README.txt with the version and Windows line ends:
# cmake -DIN= -DOUT= -DVERSION= -P WindowsPackageReadme.cmake
configure_file(${IN} ${OUT} @ONLY NEWLINE_STYLE CRLF)
