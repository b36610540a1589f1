# Protected packs: the pack tool, the keys the program opens its packs with,
# and the shipped pack files resources/core.base.dat and resources/velmor.dat
# beside the built binaries.
#
# Keys are build settings. ORVA_PACK_KEY_DIR names a folder with a key set per
# kind (qv.sign, qv.verify, qv.content, velmor.*; hex text); when it is empty
# the build generates a development set in <build>/pack-keys once and uses it.
# No key is ever written into the source tree.
set(ORVA_PACK_KEY_DIR "" CACHE PATH "Folder with the pack key sets; empty: generate a development set in the build folder")

add_executable(packtool
  src/tools/packtool.cpp
  src/packs/protected_pack.cpp
  src/packs/tar_reader.cpp
  src/packs/tar_writer.cpp
  src/packs/pack_writer.cpp
  src/base/utf8.cpp)
target_include_directories(packtool PRIVATE src)
target_link_libraries(packtool PRIVATE nlohmann_json::nlohmann_json PkgConfig::SODIUM PkgConfig::ZSTD)

set(_pack_key_names qv.sign qv.verify qv.content velmor.sign velmor.verify velmor.content)
if(ORVA_PACK_KEY_DIR)
  set(ORVA_PACK_KEYS ${ORVA_PACK_KEY_DIR})
  list(TRANSFORM _pack_key_names PREPEND ${ORVA_PACK_KEYS}/ OUTPUT_VARIABLE _pack_key_files)
  add_custom_target(orva_pack_keys)
else()
  set(ORVA_PACK_KEYS ${CMAKE_BINARY_DIR}/pack-keys)
  list(TRANSFORM _pack_key_names PREPEND ${ORVA_PACK_KEYS}/ OUTPUT_VARIABLE _pack_key_files)
  # Runs once: keygen never replaces an existing set.
  add_custom_command(OUTPUT ${_pack_key_files}
    COMMAND $<TARGET_FILE:packtool> keygen --out ${ORVA_PACK_KEYS}
    COMMENT "Generating development pack keys in ${ORVA_PACK_KEYS}")
  add_custom_target(orva_pack_keys DEPENDS ${_pack_key_files})
endif()
add_dependencies(orva_pack_keys packtool)

# The program's copy of the verifying and content keys.
set(_pack_keys_source ${CMAKE_BINARY_DIR}/generated/pack_keys.cpp)
add_custom_command(OUTPUT ${_pack_keys_source}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND $<TARGET_FILE:packtool> keys-source --keys ${ORVA_PACK_KEYS} --out ${_pack_keys_source}
  DEPENDS ${_pack_key_files} packtool
  COMMENT "Writing the program's pack keys")
target_sources(orva_core PRIVATE ${_pack_keys_source})
add_dependencies(orva_core orva_pack_keys)

# The shipped packs, built from the content folders.
function(orva_pack kind content out)
  file(GLOB_RECURSE _content CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${content}/*)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/resources/${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
    COMMAND $<TARGET_FILE:packtool> build --kind ${kind} --keys ${ORVA_PACK_KEYS}
            --in ${CMAKE_SOURCE_DIR}/${content} --out ${CMAKE_BINARY_DIR}/resources/${out}
    DEPENDS ${_content} ${_pack_key_files}
    COMMENT "Building resources/${out}")
endfunction()
orva_pack(qv resources/content/qv core.base.dat)
orva_pack(velmor resources/content/velmor velmor.dat)
add_custom_target(orva_packs ALL
  DEPENDS ${CMAKE_BINARY_DIR}/resources/core.base.dat ${CMAKE_BINARY_DIR}/resources/velmor.dat)
add_dependencies(orva_packs orva_pack_keys)

# The pack tests sign their own packs for the program's keys: they read the
# key folder. The test target is defined after this file, hence the deferral.
function(_orva_packs_test_settings)
  if(TARGET test_packs)
    target_compile_definitions(test_packs PRIVATE ORVA_PACK_KEYS="${ORVA_PACK_KEYS}")
    add_dependencies(test_packs orva_packs packtool)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _orva_packs_test_settings)
