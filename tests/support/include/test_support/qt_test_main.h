/*
 * Defines main() for a Qt test class. It points the runtime, configuration, system configuration
 * and home variables at folders under one temporary directory, then builds the QApplication and
 * runs the tests with QTest.
 */
#pragma once

// main() for the Qt widget tests: private runtime, configuration and system
// configuration folders (as every test process gets), the offscreen platform
// unless one is chosen, and one QApplication.

#include <QApplication>
#include <QtTest>

#include <cstdlib>
#include <filesystem>

#include "test_support/temp_dir.h"

// Every variable is set before QApplication is built, so Qt and the code under test see them from
// the start. The runtime folder gets owner-only mode 0700, as XDG_RUNTIME_DIR requires. The last
// setenv argument 0 keeps a platform already chosen. The temporary directory lasts until main
// returns, after qExec.
#define VELT_QTEST_MAIN(TestClass)                                                               \
    int main(int argc, char** argv) {                                                            \
        velt::test::TempDir root("velt-qtest");                                                  \
        for (const char* name : {"runtime", "config", "etc"}) {                                  \
            std::filesystem::create_directories(root.path() / name);                             \
        }                                                                                        \
        std::filesystem::permissions(root.path() / "runtime", std::filesystem::perms::owner_all, \
                                     std::filesystem::perm_options::replace);                    \
        setenv("XDG_RUNTIME_DIR", (root.path() / "runtime").c_str(), 1);                         \
        setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);                          \
        setenv("VELT_CDU_SYSCONFDIR", (root.path() / "etc").c_str(), 1);                         \
        setenv("HOME", root.path().c_str(), 1);                                                  \
        setenv("QT_QPA_PLATFORM", "offscreen", 0);                                               \
        QApplication app(argc, argv);                                                            \
        QApplication::setQuitOnLastWindowClosed(false); /* as velt-cdu */                        \
        TestClass test;                                                                          \
        return QTest::qExec(&test, argc, argv);                                                  \
    }
