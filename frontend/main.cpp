/*
 * Passes the command line to zrnMain and exits with its result.
 */
#include "frontend/script/program.h"

int main(int argc, char* argv[]) {
    return zrnMain(argc, argv);
}
