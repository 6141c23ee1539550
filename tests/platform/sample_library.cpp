// A library for the dynamic library tests: one export to call, one to learn
// when the library's static objects are destroyed, one hidden function.
#include <cstdint>

#define VELT_SAMPLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using UnloadCallback = void (*)(void* context);

// Runs its callback from the library's static destructors, i.e. at dlclose
// when the library is really unloaded.
struct UnloadNotice {
    UnloadCallback callback = nullptr;
    void* context = nullptr;
    ~UnloadNotice() {
        if (callback != nullptr) callback(context);
    }
};

UnloadNotice unload_notice;

}  // namespace

// Not exported: hidden like everything not marked.
extern "C" int32_t velt_sample_hidden_add(int32_t a, int32_t b) {
    return a + b;
}

VELT_SAMPLE_EXPORT int32_t velt_sample_add(int32_t a, int32_t b) {
    return velt_sample_hidden_add(a, b);
}

VELT_SAMPLE_EXPORT void velt_sample_on_unload(UnloadCallback callback, void* context) {
    unload_notice.callback = callback;
    unload_notice.context = context;
}
