// Helpers of the external coupling shared by the driver and its tests.
#pragma once

#include <string>

// Run command carried by the first line of a partner's semaphore file: "Command="
// followed by a whole token ("SaveAndContinue" 3, "Continue" 0, "Finish" 1,
// "StopWithoutSaving" 2); current when the line carries none of them.
int SemaphoreCommand(const std::string& line, int current);

// True when an exchange falls due at date (hour, day, month, year) for the interval
// letter: 'I' always, 'H', 'D', 'M', 'Y' when that part differs from last; other letters never.
bool CouplingDateDue(char interval, const long date[4], const long last[4]);

// The date (hour, day, month, year) one step after current, the step being the time
// from previous to current; hours keep the 1..24 form when current is at hour 24.
// False when either date is not a calendar date or the step is not positive.
bool CouplingNextStepDate(const long previous[4], const long current[4], long next[4]);

// Writes text to a temporary file made exclusively beside fileName and renames it to
// fileName, so that a reader sees either no file or the whole text. Throws 1006.
class messagestream;
void WriteSemaphoreFile(messagestream* msg, const std::string& fileName, const std::string& text);
