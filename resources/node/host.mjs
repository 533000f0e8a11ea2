// The node host's entry script, as this tree ships it: the smallest host that keeps the
// contract with the native side. It listens at once, keeps track of the page sessions it is
// told about, answers every profile clear (it stores nothing of its own) and every request
// on the tarvo-node scheme (it serves no routes, so each gets a 404 with a JSON reason), and
// ends its environment when it is asked to quit.
const app = process._linkedBinding('tarvo_app');

const sessions = new Map(); // session → { profile, ephemeral }

// Host records are "kind|number|json"; the number is the record's own (a clear's id).
function hostRecord(text) {
  const first = text.indexOf('|');
  const second = text.indexOf('|', first + 1);
  if (first < 0 || second < 0) return null;
  let value = null;
  try {
    value = JSON.parse(text.slice(second + 1));
  } catch {
    value = null;
  }
  return { kind: text.slice(0, first), number: Number(text.slice(first + 1, second)), value };
}

function onRecord(session, text) {
  if (text.startsWith('c|')) {
    const record = hostRecord(text);
    const value = record && record.value && typeof record.value === 'object' ? record.value : {};
    sessions.set(session, { profile: String(value.profile ?? ''), ephemeral: value.ephemeral === true });
  } else if (text.startsWith('session-close|')) {
    sessions.delete(session);
  } else if (text.startsWith('z|')) {
    const record = hostRecord(text);
    if (record && Number.isSafeInteger(record.number)) app.profileCleared(record.number);
  }
  // Every other record belongs to a page protocol this host does not speak.
}

const headers = JSON.stringify({
  'Content-Type': 'application/json; charset=utf-8',
  'Access-Control-Allow-Origin': '*',
  'Cache-Control': 'no-store',
});

function onRequest(id, url, method) {
  const body = JSON.stringify({ error: `this node host serves no route for ${method} ${url}` });
  app.respond(id, 404, headers, new TextEncoder().encode(body));
}

app.listen(onRecord, onRequest, () => app.finish());
