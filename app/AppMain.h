#pragma once

class Application;

// The program's entry: logging first, then the application.
int appMain(int argc, char **argv);

// What must happen before the Application exists: environment, logging, scaling and
// the browser engine's process preparation.
void prepareStudioProcess();

// With the Application made: the account file's key, the single-instance check and
// the sign-in that builds the studio. Non-zero: the process ends with that code.
int startStudio(Application &app);
