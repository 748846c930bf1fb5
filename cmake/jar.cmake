# cmake -DJAR=<file> -P jar.cmake, run in a directory of class files:
# writes <file>, a jar of everything below it, led by its manifest.
file(WRITE META-INF/MANIFEST.MF "Manifest-Version: 1.0\nCreated-By: voicesys\n\n")
file(GLOB entries RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *)
list(REMOVE_ITEM entries META-INF)
list(SORT entries)
file(REMOVE ${JAR})
file(ARCHIVE_CREATE OUTPUT ${JAR} PATHS META-INF ${entries} FORMAT zip MTIME "1980-01-01 00:00:00 UTC")
