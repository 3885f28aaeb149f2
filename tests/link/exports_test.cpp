// exports_test.cpp - the built shared library exports exactly the names the
// public header declares with CORVEX_API, under the SONAME libcorvex.so.1.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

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
    std::string text = whole.str();
    text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
    text = std::regex_replace(text, std::regex(R"(//[^\n]*)"), " ");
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

std::set<std::string> library_names() {
    std::set<std::string> names;
    std::istringstream lines(run(std::string(CORVEX_NM) +
                                 " -D --defined-only " CORVEX_LIBRARY_FILE));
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
