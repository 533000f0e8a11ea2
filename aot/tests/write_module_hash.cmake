# cmake -DWASM=<file> -DSYMBOL=<name> -DOUT=<header> -P write_module_hash.cmake
# Writes the SHA-256 of a .wasm file as a constant for a test module's descriptor.
file(SHA256 "${WASM}" hash)
set(text "#pragma once\ninline constexpr char ${SYMBOL}[] = \"${hash}\";\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
