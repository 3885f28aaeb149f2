// held_commands.hpp - the command functions the card layer makes its
// exchanges with, on a reader whose lock the caller holds: the same
// payloads, reply shapes and results as the exported functions of the same
// names (which take the lock and call these), so that a scan holds the
// reader once for all its exchanges instead of locking it again for each.
#pragma once

#include <cstdint>

#include "reader.hpp"

namespace corvex::held {

int rfAntennaSta(Reader &r, std::uint8_t state);
int rfInitType(Reader &r, std::uint8_t type);
int rfRequest(Reader &r, std::uint8_t mode, std::uint8_t *atqa);
int rfAnticoll(Reader &r, std::uint8_t *uid, std::uint8_t *length);
int rfSelect(Reader &r, const std::uint8_t *uid, std::uint8_t length,
             std::uint8_t *sak);
int rfHalt(Reader &r);
int rfTypeARst(Reader &r, std::uint8_t mode, std::uint8_t *ats,
               std::uint8_t *length);
int rfInitSam(Reader &r, std::uint8_t param);
int rfSamRst(Reader &r, std::uint8_t *atr, std::uint8_t *length);
int rfAtqb(Reader &r, std::uint8_t mode, std::uint8_t *atqb,
           std::uint8_t *length);
int rfStSelect(Reader &r, std::uint8_t *chip_id);
int rfSrix4kReadBlock(Reader &r, std::uint8_t block, std::uint8_t *data,
                      std::uint8_t *length);
int rfSrix4kGetUid(Reader &r, std::uint8_t *uid, std::uint8_t *length);
int rfGetNameCardUid(Reader &r, std::uint8_t param, std::uint8_t *uid,
                     std::uint8_t *length);
int rfFelicaGetUid(Reader &r, std::uint8_t *idm, std::uint8_t *length);
int rfULSelect(Reader &r, std::uint8_t *uid, std::uint8_t *length);
int rfNtagGetVersion(Reader &r, std::uint8_t *version, std::uint8_t *length);
int ISO15693Inventory(Reader &r, std::uint8_t *answer, std::uint8_t *length);
int ISO15693GetSystemInformation(Reader &r, std::uint8_t mode,
                                 const std::uint8_t *uid, std::uint8_t *data,
                                 std::uint8_t *length);

// The data count of the reply the reader just accepted, for the commands
// that copy their data without reporting it (rfRequest, rfSelect).
std::uint8_t last_data_count(const Reader &r);

} // namespace corvex::held
