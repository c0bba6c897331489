#include "dispatch.h"
#include "sys.h"

int main(int argc, char** argv) {
    sys::initConsole();
    int code = runMain(sys::commandArgs(argc, argv));
    return code;
}
