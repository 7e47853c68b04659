// The program starts under automation, serves its page and answers through the transport.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { launch, shutdown } from '../lib/harness.mjs';

after(shutdown);

test('the page loads with the transport and frontend_is_ready answers a list', { timeout: 120000 }, async (t) => {
  const app = await launch();
  t.after(() => app.close());
  await app.waitForTransport();
  const reply = await app.invoke('frontend_is_ready');
  assert.equal(reply.ok, true, reply.error);
  assert.ok(Array.isArray(reply.value), `not a list: ${JSON.stringify(reply.value)}`);
  assert.match(await app.waitForWindowTitle(/\S/), /\S/);
});
