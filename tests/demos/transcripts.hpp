// transcripts.hpp - the lines of a complete, successful run of each demo
// program, for every test that runs one. The lines that show the card's own
// bytes differ from test to test and are the caller's.
#pragma once

#include "harness.hpp"

#include <string>
#include <vector>

namespace corvex::demos {

// The five set-up steps of the contactless programs, then `rest`.
inline std::vector<Line> after_contactless_setup(std::vector<Line> rest) {
    std::vector<Line> all = {text("load so library OK "), text("rfInitCom OK "),
                             text("rfAntennaSta OK "), text("rfInitType OK "),
                             text("rfAntennaSta OK ")};
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

// The request and the select answers are a Classic 1K card's (04 00, 08);
// the first value read shows 100 + 50 - 100.
inline std::vector<Line> classic_transcript(const Line &tag_no,
                                            const Line &read_data,
                                            const Line &second_value) {
    return after_contactless_setup({
        text("cTagType:0400"),
        text("rfRequest OK "),
        tag_no,
        text("rfAnticoll OK "),
        text("08 "),
        text("rfSelect OK "),
        text("rfM1Authentication2 OK "),
        text("rfM1Write OK "),
        read_data,
        text("rfM1read OK "),
        text("rfM1InitVal OK "),
        text("rfM1Increment OK "),
        text("rfM1Decrement OK "),
        text("Read value:32000000"),
        text("rfM1ReadVal OK "),
        text("rfM1Restore OK "),
        text("rfM1Transfer OK "),
        second_value,
        text("rfM1ReadVal OK "),
        text("M1 Test OK "),
    });
}

inline std::vector<Line> vicinity_transcript(const Line &uid,
                                             const Line &read_data) {
    return after_contactless_setup({
        uid,
        text("ISO15693Inventory OK "),
        text("ISO15693Write OK "),
        read_data,
        text("ISO15693Read OK "),
        text("ISO 15693 Test OK "),
    });
}

// `activation` names the activation step in its lines ("rfTypeARst").
inline std::vector<Line> cpu_transcript(const Line &answer,
                                        const std::string &activation,
                                        const Line &response,
                                        const std::string &closing) {
    return after_contactless_setup({
        answer,
        text(activation + " OK "),
        response,
        text("rfCosCommand OK "),
        text(closing),
    });
}

inline std::vector<Line> sam_transcript(const Line &atr, const Line &response) {
    return {
        text("load so library OK "), text("rfInitCom OK "),
        text("rfInitSam OK "),       atr,
        text("rfSamRst OK "),        response,
        text("rfSamCos OK "),        text("ISO7816 CPU Tag Test OK "),
    };
}

} // namespace corvex::demos
