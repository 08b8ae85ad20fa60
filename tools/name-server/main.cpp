// name-server: answers the system resolver's queries from the command line's table until SIGINT or
// SIGTERM, so the player can be tried against a slow, silent or forgetful name server.
#include "CommandLine.h"
#include "NameServer.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

namespace {

constexpr const char *kUsage =
    "usage: name-server [--listen ADDRESS:PORT] NAME=ANSWER [NAME=ANSWER ...]\n"
    "ANSWER is IPV4 (answered at once), IPV4@MS (answered MS milliseconds late), 'silent'\n"
    "(never answered) or 'nxdomain'. Names not listed get NXDOMAIN. Listens on 127.0.0.1:53 by\n"
    "default; point the resolver at it with 'nameserver 127.0.0.1' in resolv.conf.\n";

// Exits with 2, which sets a wrong command line apart from the 1 of a server that could not start.
[[noreturn]] void usageError(const std::string &message) {
    std::cerr << "name-server: " << message << "\n" << kUsage;
    std::exit(2);
}

nameserver::Answer parseAnswer(const std::string &text) {
    nameserver::Answer answer;
    if (text == "silent") {
        answer.kind = nameserver::Answer::Kind::Silent;
    } else if (text == "nxdomain") {
        answer.kind = nameserver::Answer::Kind::NoSuchName;
    } else {
        const auto at = text.find('@');
        // Without an '@' the position is npos, and substr takes the whole text.
        answer.address = text.substr(0, at);
        if (at != std::string::npos) {
            // The delay is limited to one hour, 3,600,000 ms.
            const auto ms = tools::wholeNumber(text.substr(at + 1), 0, 3'600'000);
            if (!ms) {
                usageError("bad delay in '" + text + "'");
            }
            answer.delay = std::chrono::milliseconds(*ms);
        }
    }
    return answer;
}

} // namespace

int main(int argc, char *argv[]) {
    std::string address = "127.0.0.1";
    int port = 53;
    std::map<std::string, nameserver::Answer> answers;
    tools::CommandLine line(argc, argv);
    while (line.next()) {
        const std::string &arg = line.argument();
        if (line.is("--listen")) {
            const std::string listen = line.value().value_or("");
            // The last colon divides the address from the port.
            const auto colon = listen.rfind(':');
            if (colon == std::string::npos) {
                usageError("--listen needs ADDRESS:PORT");
            }
            address = listen.substr(0, colon);
            // The allowed range begins at 1, so 0 is free to mean that the number was bad.
            port = tools::wholeNumber(listen.substr(colon + 1), 1, 65535).value_or(0);
            if (port == 0) {
                usageError("bad port in '" + listen + "'");
            }
        } else if (const auto equals = arg.find('='); equals != std::string::npos && equals > 0) {
            // Split at the first '='. A name given twice keeps its last answer, and an argument
            // that begins with '=' is refused below.
            answers[arg.substr(0, equals)] = parseAnswer(arg.substr(equals + 1));
        } else {
            usageError("unexpected argument '" + arg + "'");
        }
    }
    // The parser keeps its error until asked, so it is looked at once the loop is over.
    if (line.failed()) {
        usageError(line.error());
    }
    if (answers.empty()) {
        usageError("no names to answer");
    }
    // Blocked before the server's thread starts, so only sigwait sees them.
    sigset_t stop;
    // A new thread inherits the mask of the one that starts it, so the signals stay pending for
    // the process until sigwait takes one.
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        // The constructor throws when it cannot bind, which ends in the handler below with status
        // 1. The server lives to the end of this block, so its thread is joined after sigwait
        // returns and before main does.
        nameserver::NameServer server(address, static_cast<std::uint16_t>(port), answers);
        std::cerr << "name-server: listening on " << address << ":" << port << "\n";
        int signal = 0;
        sigwait(&stop, &signal);
    } catch (const std::exception &error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
