// bbshost: the host program.
#include "server/commands.h"

int main(int argc, char** argv) {
    return bbs::server::run_command_line(argc, argv);
}
