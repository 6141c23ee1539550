/*
 * Tests loading a shared library with DynamicLibrary, by path and by bare name, looking up its
 * exports, and the error text that comes back through an optional string pointer. Load and Symbol
 * give null on failure, and they fill the error text only when a string is passed. Damaged copies
 * of the sample library come from EditedCopy, which patches ELF header fields in memory before
 * writing the file. Those copies exercise LoadableFileProblem and the refusals that Load makes
 * before handing a file to the loader. The last test shares one load between two handles and
 * watches the unload through a callback in the module and through IsLibraryLoaded.
 */
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "test_support/temp_dir.h"

namespace velt::platform {
namespace {

// Path of the sample library, fixed at build time by the VELT_SAMPLE_LIBRARY macro; every test
// here loads it or copies it.
const std::string kSample = VELT_SAMPLE_LIBRARY;

using AddFunction = int32_t (*)(int32_t, int32_t);
using OnUnloadFunction = void (*)(void (*)(void*), void*);

TEST(DynamicLibraryTest, LoadsByPathAndCallsAnExport) {
    std::string error;
    const auto library = DynamicLibrary::Load(kSample, &error);
    ASSERT_NE(library, nullptr) << error;
    // The handle reports the path exactly as given, not a resolved form of it.
    EXPECT_EQ(library->path(), kSample);

    // Symbol returns a bare address that must be cast to the export's signature before the call;
    // 40 + 2 must come back as 42.
    const auto add = reinterpret_cast<AddFunction>(library->Symbol("velt_sample_add", &error));
    ASSERT_NE(add, nullptr) << error;
    EXPECT_EQ(add(40, 2), 42);
}

TEST(DynamicLibraryTest, LoadsByNameThroughTheLoaderSearch) {
    std::string error;
    // The name has no folder part, so the library can only be found by the loader's own search.
    const auto library = DynamicLibrary::Load("libm.so.6", &error);
    ASSERT_NE(library, nullptr) << error;
    // Symbol takes the error pointer as optional; here it is left out, and the only check is the
    // result.
    const auto cosine = reinterpret_cast<double (*)(double)>(library->Symbol("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
}

TEST(DynamicLibraryTest, SymbolThatIsNotExportedGivesNullAndNamesIt) {
    const auto library = DynamicLibrary::Load(kSample, nullptr);
    ASSERT_NE(library, nullptr);
    // Not there at all, and there but hidden: a module exports only its interface.
    for (const char* name : {"velt_sample_no_such_function", "velt_sample_hidden_add"}) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_EQ(library->Symbol(name, &error), nullptr);
        // The error text must contain the symbol's name, so it can be shown to a user as it is.
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_EQ(library->Symbol(name), nullptr);  // no error wanted: still null, no crash
    }
    // A failed lookup leaves later ones working.
    EXPECT_NE(library->Symbol("velt_sample_add"), nullptr);
}

TEST(DynamicLibraryTest, LoadFailuresGiveNullAndTheLoadersText) {
    test::TempDir dir;
    // The file has a library-like name but holds text, so the loader finds it and has to reject
    // its content, unlike the missing-file case.
    const std::string text_file = (dir.path() / "NotALibrary.so").string();
    test::WriteFile(text_file, "[Configuration]\nmodule=x\n");
    const std::string missing = (dir.path() / "Missing.so").string();

    struct Case {
        std::string what;
        std::string path;
        std::string error_contains;
    };
    const Case cases[] = {
        {"missing file", missing, "Missing.so"},
        {"text file", text_file, "NotALibrary.so"},
        {"folder", dir.path().string(), dir.path().string()},
        {"unknown bare name", "libvelt-no-such-library.so", "libvelt-no-such-library.so"},
        {"empty name", "", ""},
    };
    // Each case loads twice: once with an error string, which must be non-empty and contain the
    // expected part, and once with null, which must still give null. For the empty name,
    // error_contains is "" and find returns 0, so only non-emptiness is checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_EQ(DynamicLibrary::Load(c.path, &error), nullptr);
        EXPECT_FALSE(error.empty());
        EXPECT_NE(error.find(c.error_contains), std::string::npos) << error;
        EXPECT_EQ(DynamicLibrary::Load(c.path, nullptr), nullptr);
    }
}

// A copy of the sample library with its bytes changed by `edit`.
std::string EditedCopy(const std::string& path, const std::function<void(std::string&)>& edit) {
    // The copy always starts from kSample; `path` is only where the edited bytes are written, and
    // it is returned so that a case fits in one expression.
    std::string bytes = test::ReadFile(kSample);
    edit(bytes);
    test::WriteFile(path, bytes);
    return path;
}

ElfW(Ehdr) & Header(std::string& bytes) {
    // Views the start of `bytes` as the native ELF header in place, so writes through it change
    // the copy directly; the string must hold at least a full header.
    return *reinterpret_cast<ElfW(Ehdr)*>(bytes.data());
}

// Where the last loadable segment's file bytes end.
std::size_t LoadableEnd(std::string& bytes) {
    const auto& header = Header(bytes);
    std::size_t end = 0;
    // Program header i sits at e_phoff + i * sizeof(Phdr). The result is the largest p_offset +
    // p_filesz over PT_LOAD entries: segments at 0 with size 0x1000 and at 0x2000 with size 0x800
    // give 0x2800.
    for (int i = 0; i < header.e_phnum; ++i) {
        const auto* segment = reinterpret_cast<const ElfW(Phdr)*>(
            bytes.data() + header.e_phoff + static_cast<std::size_t>(i) * sizeof(ElfW(Phdr)));
        if (segment->p_type == PT_LOAD) {
            end = std::max<std::size_t>(end, segment->p_offset + segment->p_filesz);
        }
    }
    return end;
}

// The loader maps segments past the end of a cut-short file and faults
// touching them (SIGBUS), and blocks opening a FIFO: such files are refused
// before it sees them, each with its reason.
TEST(DynamicLibraryTest, FilesThatAreNoLoadableModuleAreRefusedWithTheReason) {
    test::TempDir dir;
    const auto at = [&](const char* name) { return (dir.path() / name).string(); };
    const std::string fifo = at("Fifo.so");
    // Without the FIFO the last case would test a missing file instead of a file of the wrong
    // type.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::string what;
        std::string path;
        std::string reason;
    };
    // Each case damages its own copy. Forty bytes is below both ELF header sizes (52 and 64
    // bytes). An e_phoff eight below the type's maximum makes e_phoff plus the header table size
    // wrap around, yet the expected reason is still "beyond the end".
    const Case cases[] = {
        {"cut short", EditedCopy(at("Half.so"), [](std::string& b) { b.resize(b.size() / 2); }),
         "beyond the end of the file"},
        // Section headers dropped, so only the segment check can catch it.
        {"segments cut short",
         EditedCopy(at("Segments.so"),
                    [](std::string& b) {
                        Header(b).e_shoff = 0;
                        Header(b).e_shnum = 0;
                        // The cut is at half the loadable end, not at half the file, so it lands
                        // inside the loadable segments.
                        b.resize(LoadableEnd(b) / 2);
                    }),
         "a loadable segment lies beyond the end of the file"},
        {"program headers far away",
         EditedCopy(at("Phoff.so"), [](std::string& b) { Header(b).e_phoff = ~ElfW(Off){0} - 8; }),
         "program headers lie beyond the end"},
        {"no room for a header", EditedCopy(at("Tiny.so"), [](std::string& b) { b.resize(40); }),
         "too short for an ELF header"},
        {"another machine",
         EditedCopy(at("Other.so"),
                    [](std::string& b) {
                        // Chooses a machine different from the library's own: S390, unless the
                        // library already is S390, then SPARC.
                        Header(b).e_machine = Header(b).e_machine == EM_S390 ? EM_SPARC : EM_S390;
                    }),
         "built for another machine"},
        {"a program, not a library",
         EditedCopy(at("Program.so"), [](std::string& b) { Header(b).e_type = ET_EXEC; }),
         "not a shared library"},
        {"text", EditedCopy(at("Text.so"), [](std::string& b) { b = std::string(100, 'x'); }),
         "not an ELF file"},
        {"FIFO", fifo, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_EQ(DynamicLibrary::Load(c.path, &error), nullptr);
        // rfind(prefix, 0) == 0 holds only when the message starts with "<path>: not a loadable
        // module: ".
        EXPECT_EQ(error.rfind(c.path + ": not a loadable module: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // The standalone check must give the same reason text that Load puts in its error.
        EXPECT_NE(LoadableFileProblem(c.path).find(c.reason), std::string::npos);
    }
    // The untouched library passes the same check and loads.
    EXPECT_EQ(LoadableFileProblem(kSample), "");
    // A copy with no edits must load, so the copying step itself causes none of the refusals
    // above.
    EXPECT_NE(DynamicLibrary::Load(EditedCopy(at("Whole.so"), [](std::string&) {}), nullptr),
              nullptr);
}

// Unload callback: adds one to the int passed as context.
void CountUnload(void* context) {
    ++*static_cast<int*>(context);
}

// dlclose must really unload: the module's static destructors run and the
// loader no longer knows it. Two handles share one load.
TEST(DynamicLibraryTest, FreeingTheLastHandleUnloadsTheLibrary) {
    // Asking loads nothing.
    ASSERT_FALSE(IsLibraryLoaded(kSample));
    int unloads = 0;
    auto first = DynamicLibrary::Load(kSample, nullptr);
    // A second Load of the same path gives a second handle to the one load, as the single unload
    // counted below shows.
    auto second = DynamicLibrary::Load(kSample, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const auto on_unload =
        reinterpret_cast<OnUnloadFunction>(first->Symbol("velt_sample_on_unload"));
    ASSERT_NE(on_unload, nullptr);
    // The module calls CountUnload with &unloads when it is unloaded, so the count shows that the
    // unload really happened.
    on_unload(&CountUnload, &unloads);
    EXPECT_TRUE(IsLibraryLoaded(kSample));

    first.reset();
    EXPECT_TRUE(IsLibraryLoaded(kSample));
    EXPECT_EQ(unloads, 0);

    // Only the last handle's release unloads the module, and the count of 1 shows that the unload
    // ran once, not once per handle.
    second.reset();
    EXPECT_FALSE(IsLibraryLoaded(kSample));
    EXPECT_EQ(unloads, 1);

    // And it loads afresh afterwards.
    const auto again = DynamicLibrary::Load(kSample, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(IsLibraryLoaded(kSample));
}

}  // namespace
}  // namespace velt::platform
