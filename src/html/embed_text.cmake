# Writes a C++ source that holds the file IN as the null-terminated text NAME in the namespace
# qv::html; run by the build as cmake -DIN=... -DOUT=... -DNAME=... -P embed_text.cmake.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(([^,]*,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}.\nnamespace qv::html {\nextern const char ${NAME}[];\nconst char ${NAME}[] = {\n${bytes}'\\0'};\n}  // namespace qv::html\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
