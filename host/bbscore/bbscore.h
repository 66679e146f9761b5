// The host services a module links against: everything a module may call or read of the host.
#pragma once
#include "client_app.h"
#include "datafile.h"
#include "format.h"
#include "input.h"
#include "memory.h"
#include "messages.h"
#include "module.h"
#include "output.h"
#include "text.h"
#include "users.h"

// A module's init entry is an extern "C" function without arguments named _INIT__<NAME>.
#define BBS_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
