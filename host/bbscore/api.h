// The mark of what libbbscore exports: every declaration of the service headers carries it.
//
// libbbscore is compiled with hidden visibility, so a function or variable without this mark
// stays inside the library, out of every module's reach.
#pragma once

#define BBS_API __attribute__((visibility("default")))
