// exports_test.cpp - the built shared library exports exactly the names the
// public header declares with CORVEX_API, under the SONAME libcorvex.so.1;
// the symbols file of the Debian package records every name both libraries
// export, none it no longer does, each with a version no later than the
// header's; and the changelog and NEWS are at the header's version.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[4096];
    std::size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    EXPECT_EQ(pclose(p), 0) << command;
    return out;
}

// The header without comments and preprocessor lines, so that only real
// declarations are left to match.
std::string declarations(const std::string &path) {
    std::ifstream in(path);
    std::stringstream whole;
    whole << in.rdbuf();
    // Comments by hand: std::regex recurses once per character, and the
    // header's long comments would take the stack.
    const std::string raw = whole.str();
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw.compare(i, 2, "/*") == 0) {
            const std::size_t end = raw.find("*/", i + 2);
            i = end == std::string::npos ? raw.size() : end + 1;
            text += ' ';
        } else if (raw.compare(i, 2, "//") == 0) {
            while (i < raw.size() && raw[i] != '\n') {
                ++i;
            }
            text += '\n';
        } else {
            text += raw[i];
        }
    }
    std::string kept;
    std::istringstream lines(text);
    std::string line;
    bool continued = false;
    while (std::getline(lines, line)) {
        const std::size_t first = line.find_first_not_of(" \t");
        const bool directive =
            continued || (first != std::string::npos && line[first] == '#');
        continued = directive && !line.empty() && line.back() == '\\';
        if (!directive) {
            kept += line + "\n";
        }
    }
    return kept;
}

std::set<std::string> header_names() {
    const std::string text = declarations(CORVEX_HEADER_FILE);
    // `CORVEX_API int name(` or `extern CORVEX_API unsigned char name[..];`
    const std::regex decl(R"(CORVEX_API\s[^;(\[]*?\b(\w+)\s*[(\[;])");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), decl);
         it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1]);
    }
    return names;
}

std::set<std::string> library_names(const char *file = CORVEX_LIBRARY_FILE) {
    std::set<std::string> names;
    std::istringstream lines(
        run(std::string(CORVEX_NM) + " -D --defined-only " + file));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // AddressSanitizer adds an ODR indicator per exported global; it is
        // the instrumentation's, not the library's.
        if (fields >> address >> type >> name &&
            name.rfind("__odr_asan", 0) != 0) {
            names.insert(name);
        }
    }
    return names;
}

std::string file_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream whole;
    whole << in.rdbuf();
    return whole.str();
}

std::string header_version() {
    std::smatch m;
    const std::string header = file_text(CORVEX_HEADER_FILE);
    std::regex_search(
        header, m,
        std::regex(R"re(#define CORVEX_VERSION_STRING "([^"]*)")re"));
    return m[1];
}

std::tuple<int, int, int> version_numbers(const std::string &version) {
    int major = -1, minor = -1, patch = -1;
    std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &patch);
    return {major, minor, patch};
}

using Exported = std::map<std::string, std::set<std::string>>; // by SONAME

// What is wrong with a symbols file (its text) for the names the libraries
// export and the header's version; each problem says what to do.
std::vector<std::string> symbols_problems(const std::string &symbols,
                                          const Exported &exported,
                                          const std::string &version) {
    const std::string file = "debian/libcorvex1.symbols";
    std::vector<std::string> problems;
    std::map<std::string, std::map<std::string, std::string>> recorded;
    std::istringstream lines(symbols);
    std::string library;
    const std::regex symbol(R"( (\S+)@Base (\S+))");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (line.empty() || line[0] == '#' || line[0] == '*' || line[0] == '|')
            continue;
        if (line[0] != ' ')
            library = line.substr(0, line.find(' '));
        else if (std::regex_match(line, m, symbol))
            recorded[library][m[1]] = m[2];
        else
            problems.push_back(file + ": a line it cannot read: " + line);
    }
    for (const auto &[soname, names] : exported)
        for (const std::string &name : names)
            if (!recorded[soname].count(name))
                problems.push_back(
                    name + ": exported by " + soname + " but not in " + file +
                    "; add the line \" " + name + "@Base " + version +
                    "\" under " + soname +
                    " (a new name is recorded with the version corvex.h "
                    "names; README, \"Versions and the ABI\")");
    for (const auto &[soname, names] : recorded)
        for (const auto &[name, since] : names) {
            const auto lib = exported.find(soname);
            if (lib == exported.end() || !lib->second.count(name))
                problems.push_back(
                    name + ": in " + file + " since " + since + " but " +
                    soname +
                    " no longer exports it; an exported name never "
                    "disappears, programs built against it would not start "
                    "(README, \"Versions and the ABI\")");
            if (version_numbers(since) > version_numbers(version))
                problems.push_back(name + ": recorded at " + since +
                                   ", later than corvex.h's " + version +
                                   "; a name's line names the version that "
                                   "brings it, the one corvex.h names");
        }
    return problems;
}

Exported built_libraries() {
    return {{"libcorvex.so.1", library_names()},
            {"libcorvex_ndef.so.1", library_names(CORVEX_NDEF_LIBRARY_FILE)}};
}

TEST(Exports, HeaderListsEveryFunctionAndGlobal) {
    const std::set<std::string> names = header_names();
    // A parser that found nothing would make the comparison below vacuous.
    for (const char *known :
         {"fd", "cSendBuf", "cReceBuf", "cReceDataBuf", "openCom",
          "serial_set_parity", "closePort", "SendDataGroup", "SendReceData",
          "rfLibver", "rfInitCom", "rfClosePort", "rfAntennaSta", "rfInitType",
          "rfLight", "rfBeep", "ISO15693EasAlarmIcode"}) {
        EXPECT_TRUE(names.count(known)) << known;
    }
    // The calls for readers beyond the default port, by name.
    for (const char *known :
         {"corvex_open", "corvex_close", "corvex_cancel", "corvex_last_status",
          "corvex_last_request", "corvex_last_reply"}) {
        EXPECT_TRUE(names.count(known)) << known;
    }
}

TEST(Exports, DynamicSymbolsAreExactlyTheHeadersNames) {
    const std::set<std::string> declared = header_names();
    const std::set<std::string> exported = library_names();
    for (const std::string &name : exported) {
        EXPECT_TRUE(declared.count(name))
            << name << " is exported but not declared in corvex.h";
    }
    for (const std::string &name : declared) {
        EXPECT_TRUE(exported.count(name))
            << name << " is declared in corvex.h but not exported";
    }
}

TEST(Exports, SymbolsFileRecordsEveryExportedNameOfBothLibraries) {
    const Exported exported = built_libraries();
    // A reading of nm that found nothing would make this vacuous.
    ASSERT_GT(exported.at("libcorvex.so.1").size(), 80u);
    ASSERT_EQ(exported.at("libcorvex_ndef.so.1").size(), 8u);
    for (const std::string &problem : symbols_problems(
             file_text(CORVEX_SYMBOLS_FILE), exported, header_version()))
        ADD_FAILURE() << problem;
}

// The check itself, on symbols files each wrong in one way.
TEST(Exports, SymbolsCheckNamesWhatIsMissingGoneOrEarly) {
    const Exported exported = {{"libcorvex.so.1", {"rfBeep", "rfLight"}},
                               {"libcorvex_ndef.so.1", {"corvex_ndef_x"}}};
    const std::string head = "# comment\nlibcorvex.so.1 libcorvex1 #MINVER#\n"
                             "* Build-Depends-Package: libcorvex-dev\n";
    const std::string ndef =
        "libcorvex_ndef.so.1 libcorvex1 #MINVER#\n corvex_ndef_x@Base 1.0.0\n";
    struct Case {
        std::string symbols;
        std::vector<std::string> problems; // the start of each
    };
    const std::vector<Case> cases = {
        {head + " rfBeep@Base 1.0.0\n rfLight@Base 1.1.0\n" + ndef, {}},
        {head + " rfBeep@Base 1.0.0\n" + ndef,
         {"rfLight: exported by libcorvex.so.1 but not in "
          "debian/libcorvex1.symbols; add the line \" rfLight@Base 1.1.0\""}},
        {head +
             " rfBeep@Base 1.0.0\n rfLight@Base 1.0.0\n rfGone@Base "
             "1.0.0\n" +
             ndef,
         {"rfGone: in debian/libcorvex1.symbols since 1.0.0 but "
          "libcorvex.so.1 no longer exports it"}},
        // A name recorded under the other library is gone from that one and
        // missing from its own.
        {head + " rfBeep@Base 1.0.0\n" + ndef + " rfLight@Base 1.0.0\n",
         {"rfLight: exported by libcorvex.so.1",
          "rfLight: in debian/libcorvex1.symbols since 1.0.0 but "
          "libcorvex_ndef.so.1"}},
        {head + " rfBeep@Base 1.0.0\n rfLight@Base 1.2.0\n" + ndef,
         {"rfLight: recorded at 1.2.0, later than corvex.h's 1.1.0"}},
        {head + " rfBeep@Base 1.0.0\n rfLight 1.0.0\n" + ndef,
         {"debian/libcorvex1.symbols: a line it cannot read:  rfLight 1.0.0",
          "rfLight: exported by libcorvex.so.1"}},
    };
    for (const Case &c : cases) {
        const auto problems = symbols_problems(c.symbols, exported, "1.1.0");
        ASSERT_EQ(problems.size(), c.problems.size()) << c.symbols;
        for (std::size_t i = 0; i < problems.size(); ++i)
            EXPECT_EQ(problems[i].rfind(c.problems[i], 0), 0u)
                << problems[i] << "\n"
                << c.symbols;
    }
}

// The version lives in corvex.h; the Debian changelog's newest entry and
// NEWS's newest heading name it too, so that raising it means saying so.
TEST(Exports, ChangelogAndNewsAreAtTheHeadersVersion) {
    const std::string version = header_version();
    ASSERT_NE(std::get<0>(version_numbers(version)), -1) << version;
    std::smatch m;
    const std::string changelog =
        file_text(CORVEX_SOURCE_DIR "/debian/changelog");
    ASSERT_TRUE(
        std::regex_search(changelog, m, std::regex(R"(^corvex \(([^)]*)\))")))
        << changelog;
    EXPECT_EQ(m[1], version)
        << "debian/changelog's newest entry is not corvex.h's version: add "
           "an entry for "
        << version;
    const std::string news = file_text(CORVEX_SOURCE_DIR "/NEWS");
    ASSERT_TRUE(std::regex_search(news, m,
                                  std::regex(R"(\ncorvex ([0-9][^\n]*)\n===)")))
        << news;
    EXPECT_EQ(m[1], version)
        << "NEWS's newest heading is not corvex.h's version: add one for "
        << version << ", with what callers may notice";
}

TEST(Exports, SonameIsMajorVersionOne) {
    const std::string dynamic =
        run(std::string(CORVEX_READELF) + " -d " CORVEX_LIBRARY_FILE);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        dynamic, m, std::regex(R"(\(SONAME\)[^\[]*\[([^\]]*)\])")))
        << dynamic;
    EXPECT_EQ(m[1], "libcorvex.so.1");
}

} // namespace
