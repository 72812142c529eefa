#pragma once

// Answers --help and --version before anything of the studio starts (no log, no
// window, no second-start message to a running studio). Every other argument is
// left as it is: Qt's own, "/Reboot" and "/ForceQuit" keep their meaning.
// Returns the exit code when the command line was answered, -1 to go on.
int answerCommandLine(int argc, char **argv);
