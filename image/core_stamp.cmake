# cmake -DCORE=core.elf -DSTAMP=core.sha256 -P core_stamp.cmake
# Writes the SHA-256 of CORE into STAMP when STAMP holds another, so that
# STAMP's time changes exactly when the core's content does: a core file
# replaced by an older one still gets a new payload.
file(SHA256 ${CORE} hash)
set(old "")
if(EXISTS ${STAMP})
    file(READ ${STAMP} old)
endif()
if(NOT old STREQUAL hash)
    file(WRITE ${STAMP} ${hash})
endif()
