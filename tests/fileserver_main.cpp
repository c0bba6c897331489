// fileserver ROOT [PORT]: serves ROOT on 127.0.0.1 until killed and prints its address as
// the first line of output. Misbehaviour is planned over HTTP:
//   GET /_plan?path=/f.bin&status=404&times=5      (also location=URL, norange=1, drop=N, stall=N;
//                                                  times=-1 for every request)
//   GET /_log                                      one line per request: "GET /f.bin range=… ua=…"
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "fileserver.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fileserver ROOT [PORT]\n");
        return 2;
    }
    testsrv::FileServer srv(argv[1], argc > 2 ? std::stoi(argv[2]) : 0);
    if (srv.port() == 0) {
        std::fprintf(stderr, "fileserver: could not listen\n");
        return 1;
    }
    std::printf("http://127.0.0.1:%d/\n", srv.port());
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
