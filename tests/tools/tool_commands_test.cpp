// tool_commands_test.cpp - a few subcommands of every family, one run of
// the tool each, against one corvex-sim process that keeps the reader's
// and the cards' state from run to run, as a real reader does; and a
// refusal the reader sends behind another request's reply.
#include "tool.hpp"

#include "simulator.hpp"

#include <gtest/gtest.h>

namespace {

using corvex::testing::corvex;
using corvex::testing::Outcome;

const std::string kClassicUid = "a1b2c3d4";
const std::string kTagUid = "78563412000104e0";

class Commands : public ::testing::Test {
  protected:
    // Every card the simulator has: NTAG, SRI, FeliCa and name card too.
    corvex::sim::SimulatorProcess sim_{{"--all-cards"}};

    Outcome tool(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", sim_.port()});
        return corvex(args);
    }
    // The one line a successful run prints.
    std::string ok(std::vector<std::string> args) {
        Outcome o = tool(args);
        EXPECT_EQ(o.status, 0) << ::testing::PrintToString(args) << o.err;
        EXPECT_EQ(o.err, "");
        if (o.out.empty() || o.out.back() != '\n' ||
            o.out.find('\n') != o.out.size() - 1)
            ADD_FAILURE() << "not one line: " << o.out;
        return o.out.substr(0, o.out.size() - 1);
    }
    void expect_failure(std::vector<std::string> args, const char *text) {
        Outcome o = tool(args);
        EXPECT_EQ(o.status, 1) << ::testing::PrintToString(args) << o.out;
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find(text), std::string::npos) << o.err;
    }
    void mode(const char *type) {
        EXPECT_EQ(ok({"rfInitType", type}), "ok");
        EXPECT_EQ(ok({"rfAntennaSta", "01"}), "ok");
    }
};

TEST_F(Commands, ReaderControl) {
    EXPECT_EQ(corvex({"rfLibver"}).out, "0001\n"); // needs no port
    EXPECT_EQ(ok({"rfInitCom"}), "ok");
    EXPECT_EQ(ok({"--baud", "115200", "rfBeep", "0a"}), "ok");
    // The two speeds outside the port's table, set exactly.
    EXPECT_EQ(ok({"--baud", "14400", "rfBeep", "0a"}), "ok");
    EXPECT_EQ(ok({"--baud", "28800", "rfBeep", "0a"}), "ok");
    EXPECT_EQ(ok({"rfLight", "1"}), "ok");
    EXPECT_EQ(ok({"rfAntennaSta", "00"}), "ok");
}

TEST_F(Commands, ClassicActivationBlocksAndValues) {
    mode("41");
    EXPECT_EQ(ok({"rfRequest", "52"}), "0400");
    EXPECT_EQ(ok({"rfAnticoll"}), kClassicUid);
    EXPECT_EQ(ok({"rfSelect", kClassicUid}), "08");
    EXPECT_EQ(ok({"rfM1Authentication2", "60", "04", "ffffffffffff"}), "ok");
    // Bytes the frame has to escape, on the way in and on the way out.
    const std::string block = "00021003a1b2c3d4e5f60708090a0b10";
    EXPECT_EQ(ok({"rfM1Write", "04", block}), "ok");
    EXPECT_EQ(ok({"rfM1read", "04"}), block);
    EXPECT_EQ(ok({"rfM1InitVal", "05", "64000000"}), "ok");
    EXPECT_EQ(ok({"rfM1Increment", "05", "32000000"}), "ok");
    EXPECT_EQ(ok({"rfM1Decrement", "05", "64000000"}), "ok");
    EXPECT_EQ(ok({"rfM1ReadVal", "05"}), "32000000");
    EXPECT_EQ(ok({"rfM1readSector", "01"}).substr(0, 32), block);
    // Block 64 is past a 1K card's end: the status byte says so, not a key.
    expect_failure({"rfM1read", "40"},
                   "status byte 04 (bad parameter: a block, page or sector "
                   "number out of range");
    EXPECT_EQ(ok({"rfHalt"}), "ok");
    EXPECT_EQ(ok({"rfRequest", "52"}), "0400");
    EXPECT_EQ(ok({"rfAnticoll"}), kClassicUid);
    EXPECT_EQ(ok({"rfSelect", kClassicUid}), "08");
    expect_failure({"rfM1Authentication2", "60", "08", "a0a1a2a3a4a5"},
                   "rfM1Authentication2: CORVEX_ERR_STATUS (-6): the reader "
                   "reported a failure (status byte); status byte");
}

TEST_F(Commands, CpuCardsAndSam) {
    mode("41");
    EXPECT_FALSE(ok({"rfTypeARst", "52"}).empty());
    std::string challenge = ok({"rfCosCommand", "0084000008"});
    EXPECT_EQ(challenge.size(), 20u);
    EXPECT_EQ(challenge.substr(16), "9000");
    EXPECT_EQ(ok({"rfCosCommand", "00ee0000"}), "6d00");
    EXPECT_EQ(ok({"rfClDeselect"}), "ok");
    EXPECT_EQ(ok({"rfInitSam", "00"}), "ok");
    EXPECT_FALSE(ok({"rfSamRst"}).empty());
    EXPECT_EQ(ok({"rfSamCos", "0084000004"}).size(), 12u);
    EXPECT_EQ(ok({"rfSamCos2", "00", "0084000004"}).substr(8), "9000");
}

TEST_F(Commands, TypeBSriFelicaAndNameCard) {
    mode("42");
    EXPECT_NE(ok({"rfAtqb", "00"}).find("11223344"), std::string::npos);
    EXPECT_EQ(ok({"rfAttrib", "11223344", "00"}), "ok");
    EXPECT_EQ(ok({"rfTypeBCos", "00", "0084000004"}).substr(8), "9000");
    EXPECT_EQ(ok({"rfHltb", "11223344"}), "ok");
    EXPECT_EQ(ok({"rfStSelect"}), "5a");
    EXPECT_EQ(ok({"rfSrix4kWriteBlock", "07", "01021003"}), "ok");
    EXPECT_EQ(ok({"rfSrix4kReadBlock", "07"}), "01021003");
    EXPECT_EQ(ok({"rfSrix4kGetUid"}), "9a785634120c02d0");
    EXPECT_EQ(ok({"rfStCompletion"}), "ok");
    EXPECT_EQ(ok({"rfFelicaGetUid"}), "012e4c7d1a225b09");
    EXPECT_EQ(ok({"rfGetNameCardUid", "00"}), "5e910a37c4682df0");
}

TEST_F(Commands, UltralightAndNtag) {
    mode("41");
    EXPECT_EQ(ok({"rfULSelect"}), "046e215a9b3480");
    EXPECT_EQ(ok({"rfNtagGetVersion"}), "0004040201001103");
    EXPECT_EQ(ok({"rfNtagPasswordAuth", "ffffffff"}), "0000");
    EXPECT_EQ(ok({"rfULWrite", "04", "a1b2c3d4"}), "ok");
    EXPECT_EQ(ok({"rfNtagFastRead", "04", "04"}), "a1b2c3d4");
    EXPECT_EQ(ok({"rfNtagReadSignature"}).size(), 64u);
    expect_failure({"rfNtagPasswordAuth", "01020304"}, "CORVEX_ERR_STATUS");
}

TEST_F(Commands, Iso15693) {
    mode("31");
    EXPECT_EQ(ok({"ISO15693Inventory"}), "00" + kTagUid);
    EXPECT_EQ(ok({"ISO15693Write", "02", kTagUid, "03", "11021003"}), "ok");
    // The count byte is the number of blocks less one.
    EXPECT_EQ(ok({"ISO15693Read", "02", kTagUid, "03", "00"}), "11021003");
    EXPECT_EQ(ok({"ISO15693GetSystemInformation", "02", kTagUid}).substr(2, 16),
              kTagUid);
    EXPECT_EQ(ok({"ISO15693LockBlock", "02", kTagUid, "03"}), "ok");
    expect_failure({"ISO15693Write", "02", kTagUid, "03", "00000000"},
                   "CORVEX_ERR_STATUS");
    EXPECT_EQ(ok({"ISO15693WriteAFI", "02", kTagUid, "07"}), "ok");
    EXPECT_EQ(ok({"ISO15693StayQuiet", kTagUid}), "ok");
    EXPECT_EQ(ok({"ISO15693ResetToReady", "02", kTagUid}), "ok");
}

// The reader refuses the write (status 03), and just before its reply a
// reply to rfBeep reaches the line: the tool must report the refusal, not
// take the other request's success for its own.
TEST(ReaderRefusal, IsReportedBehindAnotherRequestsReply) {
    const std::string sim = corvex::sim::SimulatorProcess::default_program();
    Outcome o = corvex::testing::run(
        {sim, "run", "--noise=02000010031d002003@4c", "--fail=03@4c", "--",
         CORVEX_TOOL, "rfM1Write", "04", "00112233445566778899aabbccddeeff"},
        {"CORVEX_PORT=/dev/ttyUSB0"});
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("rfM1Write: CORVEX_ERR_STATUS (-6)"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("status byte 03"), std::string::npos) << o.err;
}

} // namespace
