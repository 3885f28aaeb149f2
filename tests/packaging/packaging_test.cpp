// packaging_test.cpp - installs the build into a temporary prefix and uses
// it as a user would: the files where they belong, the library's SONAME,
// a small program built once through pkg-config and once through
// find_package(corvex), each run against the installed simulator, and the
// PC/SC driver with its example reader.conf.d entry.
#include "../tools/child.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using corvex::testing::Outcome;
using corvex::testing::run;
using corvex::testing::shell;

namespace {

// The build is installed once for the whole suite, and each test then examines that one prefix.
// root_ is the scratch directory for generated sources, compiled programs and the CMake consumer's
// build tree; prefix_ lies inside it and holds the installed files. The tests add files only
// beside the prefix, so they do not depend on each other or on their order.
class Installed : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/corvex-packaging-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        prefix_ = root_ + "/prefix";
        // "cmake --install" copies what is already built and compiles nothing, so the build must
        // be complete before this suite runs. The outcome is only stored here; SetUp judges it.
        install_ = run(
            {CORVEX_CMAKE, "--install", CORVEX_BUILD_DIR, "--prefix", prefix_});
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }

    void SetUp() override {
        // A fatal failure in SetUp keeps the test's body from running, so after a failed install
        // each test reports the installer's output instead of a string of missing files.
        ASSERT_EQ(install_.status, 0) << install_.out << install_.err;
    }

    // The consumer under the installed simulator, which stands in for the
    // reader on /dev/ttyUSB0.
    static void expect_consumer_runs(const std::string &program) {
        // GTEST_SKIP returns from this helper only, not from the test. Both callers make it their
        // last step, after the consumer has been compiled, so a build without the simulator still
        // checks the compiling and linking.
        if (!CORVEX_HAVE_SIM) {
            GTEST_SKIP() << "no simulator in this build";
        }
        Outcome o = run({prefix_ + "/bin/corvex-sim", "run", "--", program});
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        // The consumer fills its version buffer with 0xEE first, so "00 01" proves that rfLibver
        // wrote both bytes; an untouched buffer would print "ee ee". The header's version comes
        // from the installed corvex.h, which must agree with this build's CORVEX_VERSION.
        EXPECT_NE(o.out.find("header " CORVEX_VERSION ", rfLibver 0: 00 01"),
                  std::string::npos)
            << o.out;
        // One unbroken string, so the steps must come in this order with nothing printed between
        // them. The 1 is the reader number corvex_open returned, where the other calls print a
        // status of 0.
        EXPECT_NE(o.out.find("rfInitCom 0\nrfBeep 0\ncorvex_open 1\nrfBeep "
                             "0\ncorvex_close 0\n"),
                  std::string::npos)
            << o.out << o.err;
    }

    // Static, because SetUpTestSuite runs before any fixture object exists and each test gets a
    // fresh object.
    static std::string root_, prefix_;
    static Outcome install_;
};

std::string Installed::root_, Installed::prefix_;
Outcome Installed::install_;

TEST_F(Installed, PutsHeaderLibraryLinksAndPackageFilesInPlace) {
    const std::string lib = prefix_ + "/lib/";
    EXPECT_TRUE(fs::is_regular_file(prefix_ + "/include/corvex.h"));
    EXPECT_TRUE(fs::is_regular_file(lib + "libcorvex.so." CORVEX_VERSION));
    // Asserted rather than expected, since read_symlink throws on a path that is not a link. The
    // links form a chain, libcorvex.so to libcorvex.so.1 to the versioned file, and their targets
    // are bare file names, so they hold wherever the prefix lies.
    ASSERT_TRUE(fs::is_symlink(lib + "libcorvex.so.1"));
    EXPECT_EQ(fs::read_symlink(lib + "libcorvex.so.1"),
              "libcorvex.so." CORVEX_VERSION);
    ASSERT_TRUE(fs::is_symlink(lib + "libcorvex.so"));
    EXPECT_EQ(fs::read_symlink(lib + "libcorvex.so"), "libcorvex.so.1");
    for (const char *f :
         {"pkgconfig/corvex.pc", "cmake/corvex/corvexConfig.cmake",
          "cmake/corvex/corvexConfigVersion.cmake",
          "cmake/corvex/corvexTargets.cmake"})
        EXPECT_TRUE(fs::is_regular_file(lib + f)) << f;
    EXPECT_TRUE(fs::is_regular_file(prefix_ + "/bin/corvex"));
    for (const char *demo :
         {"corvex_selfcheck", "classic_card_check", "vicinity_card_check",
          "typea_cpu_check", "typeb_cpu_check", "secure_module_check"})
        EXPECT_TRUE(fs::is_regular_file(prefix_ + "/bin/" + demo)) << demo;
    EXPECT_TRUE(fs::is_regular_file(
        prefix_ + "/share/doc/corvex/examples/70-corvex-reader.rules"));
    for (const char *page : {"corvex.1", "corvex-sim.1"})
        EXPECT_TRUE(fs::is_regular_file(prefix_ + "/share/man/man1/" + page))
            << page;
    // The watch's unit, under the prefix, starting this install's tool.
    const std::string unit =
        prefix_ + "/lib/systemd/system/corvex-watch@.service";
    // The unit exists only in a build with MQTT. Its path contains the random temporary prefix, so
    // the match also proves that the path is filled in for this install. The leading newline ties
    // it to the start of a line, which rules out a commented entry. A unit that cannot be opened
    // reads as empty text and fails the same check.
    if (CORVEX_HAVE_MQTT) {
        std::ifstream in(unit);
        std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("\nExecStart=" + prefix_ +
                            "/bin/corvex --port /dev/%I watch --mqtt "),
                  std::string::npos)
            << text;
    } else {
        EXPECT_FALSE(fs::exists(unit));
    }
    if (CORVEX_HAVE_SIM) {
        EXPECT_TRUE(fs::is_regular_file(prefix_ + "/bin/corvex-sim"));
        // The shim is a library, kept out of the commands.
        EXPECT_TRUE(
            fs::is_regular_file(lib + "corvex/libcorvex_sim_preload.so"));
        EXPECT_FALSE(fs::exists(prefix_ + "/bin/libcorvex_sim_preload.so"));
    }

    // The SONAME is what the linker records in each program that uses the library, and the loader
    // later looks for a file of that name. It must therefore equal the name of the libcorvex.so.1
    // link checked above.
    Outcome elf =
        run({"/usr/bin/readelf", "-d", lib + "libcorvex.so." CORVEX_VERSION});
    EXPECT_NE(elf.out.find("Library soname: [libcorvex.so.1]"),
              std::string::npos)
        << elf.out << elf.err;
}

TEST_F(Installed, NdefLibraryBuildsAndParsesFromThePrefix) {
    const std::string lib = prefix_ + "/lib/";
    EXPECT_TRUE(fs::is_regular_file(prefix_ + "/include/corvex_ndef.h"));
    ASSERT_TRUE(fs::is_symlink(lib + "libcorvex_ndef.so.1"));
    const std::string source = root_ + "/ndef_consumer.c";
    std::FILE *f = std::fopen(source.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The program returns a different status for each failing step, 1 for building the message and
    // 2 for parsing it, so the exit status alone tells which one broke.
    std::fputs(
        "#include <corvex_ndef.h>\n#include <stdio.h>\n"
        "int main(void) {\n"
        "  unsigned char m[64]; char j[256]; size_t n = 0, k = 0;\n"
        "  if (corvex_ndef_build_uri(\"https://a.b\", m, sizeof m, &n))\n"
        "    return 1;\n"
        "  if (corvex_ndef_parse_json(m, n, j, sizeof j, &k)) return 2;\n"
        "  puts(j);\n  return 0;\n}\n",
        f);
    std::fclose(f);
    const std::string program = root_ + "/ndef_consumer";
    // Strict C99 with -Werror makes any warning from the installed header fail the build. The
    // rpath lets the program find the library in the prefix when it is run, without any
    // environment variable.
    Outcome build = run({CORVEX_CC, "-std=c99", "-Wall", "-Werror", source,
                         "-I" + prefix_ + "/include", "-L" + lib,
                         "-lcorvex_ndef", "-Wl,-rpath," + lib, "-o", program});
    ASSERT_EQ(build.status, 0) << build.out << build.err;
    Outcome o = run({program});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find(R"("uri":"https://a.b")"), std::string::npos) << o.out;

    // A tag of a reader the installed libcorvex opened, found and read by
    // the installed libcorvex_ndef (corvex_ndef.h brings corvex.h along).
    if (CORVEX_HAVE_SIM) {
        const std::string tag_source = root_ + "/ndef_tag_consumer.c";
        f = std::fopen(tag_source.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // The || stops at the first call that fails, and that call's reason is printed from why.
        // The result of corvex_close becomes the exit status, so a failed close fails the test
        // too.
        std::fputs(
            "#include <corvex_ndef.h>\n#include <stdio.h>\n"
            "int main(void) {\n"
            "  struct corvex_card card; char j[2048], why[256]; size_t k = 0;\n"
            "  int icdev = corvex_open(\"/dev/ttyUSB0\", 19200);\n"
            "  if (icdev <= 0) return 1;\n"
            "  if (corvex_ndef_find_tag(icdev, NULL, &card, why, sizeof why) "
            "||\n"
            "      corvex_ndef_read_tag_json(icdev, &card, NULL, j, sizeof j,\n"
            "                                &k, why, sizeof why)) {\n"
            "    puts(why); return 2;\n  }\n"
            "  puts(j);\n  return corvex_close(icdev);\n}\n",
            f);
        std::fclose(f);
        const std::string tag_program = root_ + "/ndef_tag_consumer";
        build = run({CORVEX_CC, "-std=c99", "-Wall", "-Werror", tag_source,
                     "-I" + prefix_ + "/include", "-L" + lib, "-lcorvex_ndef",
                     "-lcorvex", "-Wl,-rpath," + lib, "-o", tag_program});
        ASSERT_EQ(build.status, 0) << build.out << build.err;
        o = run({prefix_ + "/bin/corvex-sim", "run", "--all-cards", "--",
                 tag_program});
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_NE(
            o.out.find(R"({"tag": {"type": "Type 2", "product": "NTAG215")"),
            std::string::npos)
            << o.out;
        EXPECT_NE(o.out.find(R"("uri":"https://example.org/corvex")"),
                  std::string::npos)
            << o.out;
    }

    // Only the C entry points are exported.
    Outcome syms = run({"/usr/bin/readelf", "-W", "--dyn-syms",
                        lib + "libcorvex_ndef.so." CORVEX_VERSION});
    ASSERT_EQ(syms.status, 0) << syms.err;
    int exported = 0;
    std::istringstream table(syms.out);
    for (std::string line; std::getline(table, line);) {
        // These bindings are visible to other libraries; local symbols and the table's headings
        // have none of them and drop out. Weak and unique ones count because C++ inline and
        // template code would leak out that way. UND marks symbols the library imports.
        const bool global = line.find(" GLOBAL ") != std::string::npos ||
                            line.find(" WEAK ") != std::string::npos ||
                            line.find(" UNIQUE ") != std::string::npos;
        if (!global || line.find(" UND ") != std::string::npos)
            continue;
        // The name is the last column: a line ending in "GLOBAL DEFAULT 12 corvex_ndef_build_uri"
        // gives "corvex_ndef_build_uri". rfind from position 0 can match only at the start, so 0
        // means the prefix is there.
        const std::string name = line.substr(line.rfind(' ') + 1);
        EXPECT_EQ(name.rfind("corvex_ndef_", 0), 0u) << line;
        ++exported;
    }
    // An exact count, so an empty or unreadable table cannot pass. Adding or removing an entry
    // point means changing this number.
    EXPECT_EQ(exported, 8);
}

TEST_F(Installed, InstalledToolRunsFromThePrefix) {
    // Its runpath finds the installed library, not the build tree's.
    Outcome o = run({prefix_ + "/bin/corvex", "--version"});
    // --version needs no reader, so this runs without the simulator. The whole output is compared,
    // so one extra line would fail it.
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "corvex " CORVEX_VERSION ", library version 0001\n");
}

// The RUNPATH of a binary, entry by entry; nothing when it has none.
std::vector<std::string> runpath(const std::string &file) {
    Outcome elf = run({"/usr/bin/readelf", "-d", file});
    EXPECT_EQ(elf.status, 0) << file << ": " << elf.err;
    const std::string tag = "Library runpath: [";
    // Only a RUNPATH entry matches; the older RPATH is printed with other words and would count as
    // none.
    auto at = elf.out.find(tag);
    if (at == std::string::npos)
        return {};
    at += tag.size();
    std::string joined = elf.out.substr(at, elf.out.find(']', at) - at);
    std::vector<std::string> entries;
    // Empty entries are kept, as the caller has to see them: "/a::/b" gives "/a", "" and "/b", and
    // "/a:" ends with an empty one. For the last entry colon is npos, and substr cuts the huge
    // length down to what is left.
    for (std::size_t from = 0;;) {
        auto colon = joined.find(':', from);
        entries.push_back(joined.substr(from, colon - from));
        if (colon == std::string::npos)
            return entries;
        from = colon + 1;
    }
}

// Built, each looks for libraries in the build tree's library directory,
// and nowhere that is not a directory (an empty entry would be the one it
// is started from); installed, in the prefix's, relative to itself. A
// sanitizer build adds its runtime's directory.
TEST_F(Installed, RunpathsNameTheLibraryDirectoryAndNothingElse) {
    // An empty installed_runpath means that the exact text is not fixed, and only a start of
    // "$ORIGIN/" is required.
    struct Binary {
        std::string built, installed, installed_runpath;
    };
    std::vector<Binary> binaries = {
        {CORVEX_TOOL_BUILT, prefix_ + "/bin/corvex", "$ORIGIN/../lib"},
        {CORVEX_DEMO_BUILT, prefix_ + "/bin/corvex_selfcheck",
         "$ORIGIN/../lib"},
        {CORVEX_NDEF_BUILT, prefix_ + "/lib/libcorvex_ndef.so." CORVEX_VERSION,
         "$ORIGIN"},
    };
    // The driver's directory is a setting of the build, so the number of steps from there back to
    // lib is not known here.
    if (CORVEX_HAVE_PCSC)
        binaries.push_back(
            {CORVEX_IFD_BUILT,
             prefix_ + "/" CORVEX_PCSC_DRIVER_DIR "/libcorvex_ifd.so", ""});
    // canonical resolves the links and throws if the library is not built. Built entries are
    // compared in this form, so another spelling of the same directory still matches.
    const fs::path library_dir =
        fs::canonical(CORVEX_BUILD_DIR "/lib/libcorvex.so.1").parent_path();
    for (const Binary &b : binaries) {
        auto built = runpath(b.built);
        // is_directory comes first because canonical throws on a path that does not exist. The
        // count must be exactly 1, so a directory listed twice fails as well.
        EXPECT_EQ(std::count_if(built.begin(), built.end(),
                                [&](const std::string &entry) {
                                    return fs::is_directory(entry) &&
                                           fs::canonical(entry) == library_dir;
                                }),
                  1)
            << b.built;
        for (const std::string &entry : built)
            EXPECT_TRUE(!entry.empty() && fs::is_directory(entry))
                << b.built << ": '" << entry << "'";
        auto installed = runpath(b.installed);
        // readelf shows $ORIGIN unexpanded, so installed entries are compared as text and are not
        // tested as directories. Further entries are allowed, which leaves room for a sanitizer's
        // directory.
        EXPECT_EQ(std::count_if(installed.begin(), installed.end(),
                                [&](const std::string &entry) {
                                    return b.installed_runpath.empty()
                                               ? entry.rfind("$ORIGIN/", 0) == 0
                                               : entry == b.installed_runpath;
                                }),
                  1)
            << b.installed;
        for (const std::string &entry : installed)
            EXPECT_FALSE(entry.empty()) << b.installed;
    }
}

TEST_F(Installed, ConsumerBuiltThroughPkgConfigRuns) {
    // Only the prefix's .pc files: nothing from the system may stand in.
    std::string pc = "PKG_CONFIG_LIBDIR='" + prefix_ + "/lib/pkgconfig' ";
    // PKG_CONFIG_LIBDIR replaces the default search path, where PKG_CONFIG_PATH would only add to
    // it. The blank at the end of pc makes it an assignment in front of the command.
    Outcome version = shell(pc + "pkg-config --modversion corvex");
    EXPECT_EQ(version.out, CORVEX_VERSION "\n") << version.err;

    std::string program = root_ + "/pc_consumer";
    // This needs a shell for the $( ) substitution. pc is repeated inside it, because the
    // assignment holds only for the one pkg-config command it precedes.
    Outcome build = shell(std::string(CORVEX_CC) +
                          " -std=c99 -Wall -Wextra "
                          "-Werror " CORVEX_CONSUMER_DIR "/consumer.c -o '" +
                          program + "' $(" + pc +
                          "pkg-config --cflags --libs corvex) -Wl,-rpath,'" +
                          prefix_ + "/lib'");
    ASSERT_EQ(build.status, 0) << build.out << build.err;
    expect_consumer_runs(program);
}

TEST_F(Installed, ConsumerBuiltThroughFindPackageRuns) {
    std::string dir = root_ + "/cmake_consumer";
    Outcome configure = run({CORVEX_CMAKE, "-S", CORVEX_CONSUMER_DIR, "-B", dir,
                             "-DCMAKE_PREFIX_PATH=" + prefix_,
                             "-DCMAKE_C_COMPILER=" CORVEX_CC});
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    // corvex_DIR is where find_package records the package it chose. Without this check, a copy
    // installed on the system could satisfy the build unnoticed.
    Outcome cache = shell("grep '^corvex_DIR' '" + dir + "/CMakeCache.txt'");
    EXPECT_NE(cache.out.find(prefix_ + "/lib/cmake/corvex"), std::string::npos)
        << cache.out;
    Outcome build = run({CORVEX_CMAKE, "--build", dir});
    ASSERT_EQ(build.status, 0) << build.out << build.err;
    // No rpath is passed in this test: CMake by default gives a program in its build tree the
    // directories of the shared libraries it links.
    expect_consumer_runs(dir + "/consumer");
}

TEST_F(Installed, PcscDriverAndItsExampleEntry) {
    if (!CORVEX_HAVE_PCSC) {
        GTEST_SKIP() << "no PC/SC driver in this build";
    }
    const std::string driver =
        prefix_ + "/" CORVEX_PCSC_DRIVER_DIR "/libcorvex_ifd.so";
    ASSERT_TRUE(fs::is_regular_file(driver)) << driver;
    // Its runpath finds the installed library, not the build tree's.
    Outcome ldd = run({"/usr/bin/ldd", driver});
    // ldd shows what the loader really picks, where the runpath test reads only the recorded text.
    EXPECT_NE(ldd.out.find("libcorvex.so.1 => " + prefix_ + "/lib/"),
              std::string::npos)
        << ldd.out << ldd.err;
    // The example names the driver where this install put it, commented
    // out until the user sets the port.
    Outcome conf =
        shell("cat '" + prefix_ + "/etc/reader.conf.d/corvex-reader'");
    ASSERT_EQ(conf.status, 0) << conf.err;
    // The newlines at both ends make this a whole-line match, spacing included, so a change to the
    // example's layout has to be repeated here.
    EXPECT_NE(conf.out.find("\n#LIBPATH      " + driver + "\n"),
              std::string::npos)
        << conf.out;
    EXPECT_NE(conf.out.find("\n#DEVICENAME   /dev/ttyUSB0\n"),
              std::string::npos)
        << conf.out;
}

} // namespace
