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

# Precompiles the given library headers (never the project's own, whose changes would then rebuild every unit)
# for a target's units (DROVENMARK_PRECOMPILE_HEADERS). A unit that must read a header itself first, such as one
# that has JUCE declare its Xlib parts (JUCE_GUI_BASICS_INCLUDE_XHEADERS works only the first time JUCE's GUI
# header is read), is marked SKIP_PRECOMPILE_HEADERS where its target is defined.
function(drovenmark_precompile_headers target)
    if(DROVENMARK_PRECOMPILE_HEADERS)
        target_precompile_headers(${target} PRIVATE ${ARGN})
    endif()
endfunction()

# JUCE's module units, which the JUCE targets add to every target that links them: each reads its module itself
# and refuses a unit that has read other headers before it.
function(drovenmark_juce_module_units out)
    file(GLOB units ${JUCE_MODULES_DIR}/juce_*/juce_*.cpp)
    set(${out} ${units} PARENT_SCOPE)
endfunction()
