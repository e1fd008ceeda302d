#[[
Sanitizers apply to every target of the build (our code, the tests and the test support), so that
instrumented and uninstrumented code never mix inside our own binaries.
]]
if(ZELVOR_SANITIZE)
    list(JOIN ZELVOR_SANITIZE "," _zelvor_sanitizers)
    add_compile_options(-fsanitize=${_zelvor_sanitizers} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${_zelvor_sanitizers})
    if("undefined" IN_LIST ZELVOR_SANITIZE)
        # Undefined behaviour fails the test that hits it instead of printing and going on.
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()
