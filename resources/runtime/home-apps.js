// The apps the demo home screen shows: the grid's built-in apps in grid order and the dock's.
// The user's own apps go first in the grid, where they show without scrolling, these after
// them: tarvoHomeScene takes the whole list.
globalThis.tarvoHomeApps = Object.freeze({
  builtIn: Object.freeze(['Messages', 'Calendar', 'Photos', 'Camera', 'Weather', 'Clock', 'Maps', 'Notes', 'Music',
                          'Podcasts', 'Files', 'Settings', 'Mail', 'Books', 'Wallet', 'Health', 'Stocks', 'News',
                          'Fitness', 'Home', 'Translate', 'Compass', 'Contacts', 'Reminders', 'Calculator',
                          'Voice Memos', 'Shortcuts', 'Tips', 'Journal', 'Measure', 'Magnifier', 'Games', 'Freeform',
                          'Clips', 'Passwords', 'Radio']),
  dock: Object.freeze(['Phone', 'Browser', 'Chat', 'Player']),
});
