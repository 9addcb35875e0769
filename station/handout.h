/*
 * handout.h - the station's secrets: taken once, the ways intlzr takes them
 * (platform/secrets: the environment, ZEMBREL_SECRETS_FILE or the station
 * file's secrets_file, --secrets-fd, typed at the terminal with key
 * components and their check values), then held as the lines of a secrets
 * file in one locked buffer, written to each child's --secrets-fd pipe.
 *
 *   GatherSecrets      reads and checks the secrets (weak keys refused as
 *                      intlzr refuses them); false when they cannot be used,
 *                      every problem said on standard error (never a value):
 *                      the station ends with status 2
 *   SecretLines        the buffer of lines ("KEY1=...\n" ...) and its length
 *   CheckValues        each key's check value ("FE006512"), for the screen
 *   StationChain       the MAC of the station's own record lines (its
 *                      alarms): keyed when a record key was given, whose
 *                      RECORD_KEY= line the handout then holds too
 *   WipeHandout        wipes the buffer and the chain's key (the way out)
 */
#ifndef STATION_HANDOUT_H
#define STATION_HANDOUT_H

#include <cstddef>
#include <string>
#include <vector>

#include "record_chain.h"
#include "station_file.h"

// SecretsFd: --secrets-fd's argument, nullptr when not given.
bool GatherSecrets(const Station &St, const char *SecretsFd);
const char *SecretLines(size_t &Length);
const std::vector<std::string> &CheckValues();
const ChainMac &StationChain();
void WipeHandout();

#endif
