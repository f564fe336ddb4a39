# Every value that ties a build to one deployment. They are checked here, so that a malformed one
# stops the configuration, and reach the code through the generated "base/deployment.h".
include(${CMAKE_CURRENT_LIST_DIR}/DefaultRefreshPrimes.cmake)
find_program(QMT_OPENSSL openssl REQUIRED)
mark_as_advanced(QMT_OPENSSL)

# qmt_setting(<name> <default> <pattern it must match> <what it is>)
function(qmt_setting name default pattern description)
  set(${name} "${default}" CACHE STRING "${description}")
  if(NOT "${${name}}" MATCHES "^${pattern}$")
    message(FATAL_ERROR "${name} must be ${description}, not '${${name}}'.")
  endif()
endfunction()

function(qmt_refresh_prime_setting bits)
  set(name QMT_REFRESH_PRIME_RSA${bits})
  math(EXPR digits "(${bits} + 128) / 4")
  set(description "a prime of ${digits} hex digits that begins with 00 and a digit of 8 or more")
  qmt_setting(${name} ${qmt_default_prime_${bits}} "00[89a-fA-F][0-9a-fA-F]+" "${description}")
  if(NOT ${name} STREQUAL qmt_default_prime_${bits})
    string(LENGTH ${${name}} length)
    execute_process(COMMAND ${QMT_OPENSSL} prime -hex ${${name}} OUTPUT_VARIABLE verdict)
    if(NOT length EQUAL digits OR NOT verdict MATCHES "is prime")
      message(FATAL_ERROR "${name} must be ${description}.")
    endif()
  endif()
endfunction()

# Sets <output> to the key in <pem> as a C++ list of the bytes of its SubjectPublicKeyInfo.
function(qmt_read_service_key pem output)
  if(NOT EXISTS "${pem}")
    message(FATAL_ERROR "QMT_SERVICE_KEY must be the path of a P-256 public key in PEM form, "
                        "which the two-party service's operator gives you; '${pem}' does not "
                        "exist. Leave QMT_SERVICE_KEY out for a development build, which talks to "
                        "the stand-in services.")
  endif()
  set(der ${PROJECT_BINARY_DIR}/service-key.der)
  execute_process(COMMAND ${QMT_OPENSSL} pkey -pubin -in "${pem}" -ec_conv_form uncompressed
                          -outform DER -out "${der}" RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed)
    file(READ "${der}" hex HEX)
  endif()
  if(failed OR NOT hex MATCHES "^3059301306072a8648ce3d020106082a8648ce3d03010703420004")
    message(FATAL_ERROR "QMT_SERVICE_KEY must be the path of a P-256 public key in PEM form; "
                        "'${pem}' is not.")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pem}")
  string(REGEX REPLACE ".." "0x\\0, " bytes ${hex})
  set(${output} "${bytes}" PARENT_SCOPE)
endfunction()

set(QMT_SERVICE_KEY "" CACHE FILEPATH "Path of the two-party service's P-256 public key, PEM")
if(QMT_SERVICE_KEY STREQUAL "")
  set(QMT_DEVELOPMENT_BUILD ON)
  set(QMT_DEVELOPMENT_PRIVATE_KEY ${PROJECT_BINARY_DIR}/development-service-key.pem)
  set(qmt_service_key_pem ${PROJECT_BINARY_DIR}/development-service-key.pub.pem)
  if(NOT EXISTS ${QMT_DEVELOPMENT_PRIVATE_KEY} OR NOT EXISTS ${qmt_service_key_pem})
    execute_process(COMMAND ${QMT_OPENSSL} genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256
                            -out ${QMT_DEVELOPMENT_PRIVATE_KEY} COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${QMT_OPENSSL} pkey -in ${QMT_DEVELOPMENT_PRIVATE_KEY} -pubout
                            -out ${qmt_service_key_pem} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  string(CONCAT qmt_notice "QMT_SERVICE_KEY is not set: this build seals its requests to a "
    "development key (${QMT_DEVELOPMENT_PRIVATE_KEY}) and cannot talk to a real service.")
  message(NOTICE "${qmt_notice}")
  install(CODE "message(NOTICE \"${qmt_notice}\")")
else()
  set(QMT_DEVELOPMENT_BUILD OFF)
  set(qmt_service_key_pem "${QMT_SERVICE_KEY}")
endif()
qmt_read_service_key("${qmt_service_key_pem}" qmt_service_key_bytes)

string(REPEAT "[0-9a-fA-F]" 4 qmt_four_hex_digits)
qmt_setting(QMT_KDF_PREFIX 514d ${qmt_four_hex_digits} "four hex digits")
string(REGEX REPLACE ".." "0x\\0, " qmt_kdf_prefix_bytes ${QMT_KDF_PREFIX})

foreach(bits 2048 3072 4096)
  qmt_refresh_prime_setting(${bits})
endforeach()

set(qmt_host "[A-Za-z0-9.-]")
set(qmt_host_pattern "https://${qmt_host}*{region}${qmt_host}+(:[0-9]+)?")
string(REPEAT "[A-Za-z0-9]" 10 qmt_ten_characters)
qmt_setting(QMT_DEFAULT_ORIGIN "https://auth.qmt.example" "https://${qmt_host}+(:[0-9]+)?"
            "an https origin")
qmt_setting(QMT_SERVICE_HOST_PATTERN "https://mpc.{region}.qmt.example" ${qmt_host_pattern}
            "an https origin with {region} in its host")
qmt_setting(QMT_AUTH_HOST_PATTERN "https://auth.{region}.qmt.example" ${qmt_host_pattern}
            "an https origin with {region} in its host")
qmt_setting(QMT_SERVICE_HOST_PREFIX "mpc." "${qmt_host}+" "the start of a host name")
qmt_setting(QMT_AUTH_HOST_PREFIX "auth." "${qmt_host}+" "the start of a host name")
qmt_setting(QMT_DEFAULT_REGION "eu" "[A-Za-z0-9-]+" "one label of a host name")
qmt_setting(QMT_TEAM_ID "QMTEXAMPLE" ${qmt_ten_characters} "ten letters or digits")
qmt_setting(QMT_RP_DOMAIN "auth.qmt.example" "${qmt_host}+" "a host name")

configure_file(base/deployment.h.in generated/base/deployment.h @ONLY)
