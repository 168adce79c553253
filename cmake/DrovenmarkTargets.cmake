# Target helpers shared by the main build and the fuzzer's build (fuzz/).

# Warnings for our own targets only; JUCE and the VST3 SDK are noisy under gcc 12.
function(drovenmark_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# An INTERFACE target that links the static library `lib` whole, so that objects reached only through
# their static initialisers (parser registrations) are kept.
function(drovenmark_whole_archive target lib)
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
endfunction()
