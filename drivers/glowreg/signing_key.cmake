# The module signing key file (MODULE_SIGNING_KEY): one PEM file that holds
# both the private key and its X.509 certificate. Included, this defines
# check_module_signing_key; run as a script
#   cmake -DKEY=key.pem -DCERT=cert.pem -DOPENSSL=openssl -P signing_key.cmake
# it checks KEY and writes the certificate alone to CERT.

# Stops with a message that names what the file lacks.
function(check_module_signing_key file)
    file(READ "${file}" text)
    set(missing "")
    if(NOT text MATCHES "-----BEGIN [A-Z ]*PRIVATE KEY-----")
        list(APPEND missing "no private key")
    endif()
    if(NOT text MATCHES "-----BEGIN CERTIFICATE-----")
        list(APPEND missing "no certificate")
    endif()
    if(missing)
        list(JOIN missing " and " what)
        message(FATAL_ERROR "MODULE_SIGNING_KEY: ${file} must hold both the signing key and its "
                            "X.509 certificate, in PEM; it has ${what}")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    check_module_signing_key("${KEY}")
    execute_process(COMMAND "${OPENSSL}" x509 -in "${KEY}" -out "${CERT}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "MODULE_SIGNING_KEY: the certificate in ${KEY} cannot be read")
    endif()
endif()
