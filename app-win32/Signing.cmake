# Authenticode signatures for the Windows build: given a code-signing certificate, the player is
# signed as it is linked, and its uninstaller and installer as makensis makes them, with Debian's
# osslsigncode (app-win32/authenticode-sign.sh). Without one the build is unsigned. The key's
# password, if it has one, is read from the environment variable DIZOD_SIGN_PASSWORD as the build
# runs, so that it is kept in no file.
set(DIZOD_SIGN_CERT "" CACHE FILEPATH
    "Code-signing certificate: PEM (with DIZOD_SIGN_KEY) or PKCS#12 (.pfx, .p12); empty: unsigned")
set(DIZOD_SIGN_KEY "" CACHE FILEPATH "The PEM certificate's private key (PEM)")
set(DIZOD_SIGN_TIMESTAMP "" CACHE STRING
    "An RFC 3161 time-stamping server's address, so that the signatures outlive the certificate")

# dizod_sign_command(var): in `var`, the command that signs the program it is given in place with
# the certificate in DIZOD_SIGN_CERT, as a list; empty without a certificate.
function(dizod_sign_command var)
    set(command "")
    if(DIZOD_SIGN_CERT)
        find_program(OSSLSIGNCODE osslsigncode REQUIRED)
        set(command ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/authenticode-sign.sh
            --cert ${DIZOD_SIGN_CERT} --name ${DIZOD_PRODUCT_NAME} --url ${DIZOD_WEB_PAGE})
        if(DIZOD_SIGN_KEY)
            list(APPEND command --key ${DIZOD_SIGN_KEY})
        endif()
        if(DIZOD_SIGN_TIMESTAMP)
            list(APPEND command --timestamp ${DIZOD_SIGN_TIMESTAMP})
        endif()
    endif()
    set(${var} ${command} PARENT_SCOPE)
endfunction()

# dizod_sign(target): the program `target` signed as it is linked.
function(dizod_sign target)
    dizod_sign_command(command)
    if(command)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${command} $<TARGET_FILE:${target}> VERBATIM)
    endif()
endfunction()

# dizod_nsis_signing(var): in `var`, makensis's definition of SIGN, the command that signs the
# uninstaller and the installer, each word quoted for the shell makensis runs it with; empty
# without a certificate.
function(dizod_nsis_signing var)
    dizod_sign_command(command)
    set(definition "")
    if(command)
        list(TRANSFORM command REPLACE "'" "'\\\\''")
        list(JOIN command "' '" words)
        set(definition "-DSIGN='${words}'")
    endif()
    set(${var} ${definition} PARENT_SCOPE)
endfunction()
