# cmake -DFILE=<file> -P checksum.cmake
# Writes <file>.sum, the SHA-256 of <file>'s contents.
file(SHA256 ${FILE} sum)
file(WRITE ${FILE}.sum "${sum}\n")
