// What "--help" prints: the desktop program's options, one a line, grouped as a user meets them.

#include "tarvo/desktop/desktop_options.h"

namespace tarvo {

// The text is kept by hand, apart from the parser, so a new option or a changed default has to be
// edited here as well as in desktop_options.cpp. desktopMain prints it to standard output and
// returns 0 before validateCommandLine runs, so a bad port or profile on the same command line
// does not hide the help. An option that takes a value still consumes the next argument first:
// "--device --help" stores "--help" as the device and prints no help.
std::string commandLineHelp() {
  // Inside the raw string quotes need no escapes, but a closing parenthesis directly followed by a
  // double quote would end it. The last line break belongs to the text, since the caller's fputs
  // adds none.
  return R"(Usage: tarvo-desktop [options] [URL | tarvo://LINK]

Opens a simulator window. Without a URL it shows the runtime's home screen; a later launch of the
same user hands its window to the running program.

Window:
  --url URL                  open this http or https page in the window (a bare URL does too)
  tarvo://dev?url=...        a tarvo link (also tarvo://varnette, tarvo://auth-callback)
  --device ID                the simulated device (it replaces the URL's "device" item)
  --profile NAME             profile of the window's storage (default "default")
  --ephemeral-profile        storage that is forgotten when the window closes
  --owner-pid PID            close the window when that process ends
  --product                  give capture and serve runs a device model too
  --varnette                 open the companion window instead
  --compositor MODE          native (default), webkit or node
  --no-personal-home         leave the apps of config.json off the home screen
  --personal-home            show them also with --url, --serve or --capture (not under CI)

Headless capture run (ends the program, status 0 when the PNG was written):
  --capture FILE.png         write a picture of the window
  --capture-after SECONDS    when to start the run (default 20)
  --eval SCRIPT              run this async function body in the page first
  --record FOLDER            record numbered PNG frames while the script runs
  --video FILE.mp4|.mov      record a video while the script runs
  --measure SECONDS          measure presentation for that long after the script
  --stats FILE.json          where the measurement goes

Automation:
  --serve PORT               serve the loopback automation harness on this port (0: a free one)
  --snapshot-folder FOLDER   a folder the harness's snapshots may be written to

  --help (or -h)             print this text and exit

Options take their value as the next argument or after "=" (--device=duo). Other arguments are
ignored.

Many simulators in one window (the grid): put {"settings": {"singleWindow": true}} in
~/.tarvo/config.json, then each launch of 'tarvo://dev?url=URL&new=1' adds a cell to the grid.
)";
}

}  // namespace tarvo
