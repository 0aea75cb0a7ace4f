# The VST3 SDK's hosting helpers that the test hosts link, from JUCE's copy of the SDK (SDK):
# the module loader of the system (LOADER: module_linux.cpp or module_win32.cpp), the host
# classes, the string helpers, the memory stream and the interface IDs.
function(kestrune_vst3_hosting_sources out sdk loader)
    set(${out}
        "${sdk}/public.sdk/source/vst/hosting/module.cpp"
        "${sdk}/public.sdk/source/vst/hosting/${loader}"
        "${sdk}/public.sdk/source/vst/hosting/hostclasses.cpp"
        "${sdk}/public.sdk/source/vst/hosting/pluginterfacesupport.cpp"
        "${sdk}/public.sdk/source/vst/utility/stringconvert.cpp"
        "${sdk}/public.sdk/source/common/commonstringconvert.cpp"
        "${sdk}/public.sdk/source/common/memorystream.cpp"
        "${sdk}/pluginterfaces/base/funknown.cpp"
        "${sdk}/pluginterfaces/base/coreiids.cpp"
        "${sdk}/public.sdk/source/vst/vstinitiids.cpp"
        PARENT_SCOPE)
endfunction()
