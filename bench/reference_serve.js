// The reference side of a bench's interleaved rounds (bench/reference_rounds.h): once warm, a
// reference script says {"ready": true}, then answers each line of stdin with {"ms": [...]},
// the milliseconds of what that line asked it to time, until stdin closes. A line the script
// cannot read ends it with an error, so a confused bench stops rather than waits.
'use strict';

// `timed(line)` gives the milliseconds for a request, or a text saying why the line is not one.
function serveRounds(timed) {
  process.stdout.write('{"ready": true}\n');
  let pending = '';
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (chunk) => {
    pending += chunk;
    let end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, end).trim();
      pending = pending.slice(end + 1);
      const ms = timed(line);
      if (typeof ms === 'string') {
        process.stderr.write(`${ms}: "${line}"\n`);
        process.exit(2);
      }
      process.stdout.write(JSON.stringify({ ms }) + '\n');
    }
  });
}

// The positive whole number `text` spells exactly, or undefined.
function countIn(text) {
  const count = parseInt(text, 10);
  return count > 0 && String(count) === text ? count : undefined;
}

// Each of count calls of body timed on its own, in milliseconds.
function timedCalls(body, count) {
  const ms = [];
  for (let i = 0; i < count; ++i) {
    const start = process.hrtime.bigint();
    body();
    ms.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return ms;
}

module.exports = { serveRounds, countIn, timedCalls };
