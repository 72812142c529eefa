#pragma once

// The program's entry: logging first, then the application.
int appMain(int argc, char **argv);
