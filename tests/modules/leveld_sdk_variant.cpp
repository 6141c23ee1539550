// A Level-D SDK library that lacks one entry point (the one named by
// LVLDSDK_VARIANT_OMITS). Its calls are written to calls.log like the
// stand-in's, so a test can see that none are made.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define LVLDSDK_EXPORT extern "C" __attribute__((visibility("default")))

#define LVLDSDK_OMITS_LVLDSession 1
#define LVLDSDK_OMITS_SendLVLDCommand 2
#define LVLDSDK_OMITS_ReadLVLDData 3

namespace {

[[maybe_unused]] void AppendCall(const char* function, int32_t first, int32_t second) {
    const char* dir = std::getenv("LVLDSDK_EMULATOR_DIR");
    if (dir == nullptr) return;
    FILE* log = std::fopen((std::string(dir) + "/calls.log").c_str(), "a");
    if (log == nullptr) return;
    std::fprintf(log, "0 %s %d %d\n", function, first, second);
    std::fclose(log);
}

}  // namespace

#if LVLDSDK_VARIANT_OMITS != LVLDSDK_OMITS_LVLDSession
LVLDSDK_EXPORT int32_t LVLDSession(int32_t open, int32_t code) {
    AppendCall("LVLDSession", open, code);
    return 1;
}
#endif

#if LVLDSDK_VARIANT_OMITS != LVLDSDK_OMITS_SendLVLDCommand
LVLDSDK_EXPORT int32_t SendLVLDCommand(int32_t command, int32_t parameter) {
    AppendCall("SendLVLDCommand", command, parameter);
    return 1;
}
#endif

#if LVLDSDK_VARIANT_OMITS != LVLDSDK_OMITS_ReadLVLDData
LVLDSDK_EXPORT int32_t ReadLVLDData(void* block) {
    AppendCall("ReadLVLDData", block != nullptr, 0);
    return 0;
}
#endif
