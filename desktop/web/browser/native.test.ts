// The page start against the real dispatcher: the pin mirror, the device id and the trust policy.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, test } from 'vitest';
import { Dispatcher, fixtureReady, useRig, type RigPage } from './rig';

const DISPATCHER = process.env.TESSARY_DISPATCH_STDIO;
const PINS = 'tsy-server-pins-v1';

const rig = useRig();
let dispatcher: Dispatcher | null = null;

afterEach(async () => {
  await dispatcher?.close();
  dispatcher = null;
});

// A desktop fixture page whose local storage holds `stored` before the page starts.
async function startWith(stored: Record<string, string>): Promise<RigPage> {
  dispatcher = new Dispatcher(DISPATCHER!);
  const page = await rig.open({ dispatcher });
  await page.page.goto(`${rig.url}/blank`);
  await page.page.evaluate((entries) => {
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, stored);
  await page.page.goto(`${rig.url}/fixture/`);
  await fixtureReady(page.page);
  return page;
}

const storedPins = (page: RigPage) => page.page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? 'null'), PINS);

describe.skipIf(!DISPATCHER)('with the stdio dispatcher', () => {
  test('a non-empty native pin store wins over the local mirror', async () => {
    const page = await startWith({ [PINS]: JSON.stringify({ 'old:1': 'AA' }) });
    expect(await storedPins(page)).toEqual({ 'old:1': 'AA' });
    expect(page.invoked('pins_set')).toEqual([{ host: 'old:1', fingerprint: 'AA' }]);
    await page.close();

    await dispatcher!.value('pins_set', { host: 'Native:9', fingerprint: 'BB' });
    await dispatcher!.value('pins_remove', { host: 'old:1' });
    const again = await rig.open({ dispatcher });
    await again.page.goto(`${rig.url}/fixture/`);
    await fixtureReady(again.page);
    expect(await storedPins(again)).toEqual({ 'Native:9': 'BB' });
    expect(again.invoked('pins_set')).toEqual([]);
  });

  test('an empty native store and one local pin give one pins_set', async () => {
    const page = await startWith({ [PINS]: JSON.stringify({ 'Host:8443': 'AB:CD' }) });
    expect(page.invoked('pins_all')).toHaveLength(1);
    expect(page.invoked('pins_set')).toEqual([{ host: 'Host:8443', fingerprint: 'AB:CD' }]);
    expect(await dispatcher!.value('pins_all')).toEqual({ 'Host:8443': 'AB:CD' });
  });

  test('a rejecting pins_all changes nothing', async () => {
    dispatcher = new Dispatcher(DISPATCHER!);
    mkdirSync(dispatcher.configDir, { recursive: true });
    writeFileSync(join(dispatcher.configDir, 'pins.json'), JSON.stringify({ formatVersion: 99, pins: {} }));
    expect((await dispatcher.call('pins_all')).ok).toBe(false);
    const page = await rig.open({ dispatcher });
    await page.page.goto(`${rig.url}/blank`);
    await page.page.evaluate((key) => localStorage.setItem(key, '{"h:1":"FP"}'), PINS);
    await page.page.goto(`${rig.url}/fixture/`);
    await fixtureReady(page.page);
    expect(await storedPins(page)).toEqual({ 'h:1': 'FP' });
    expect(page.invoked('pins_set')).toEqual([]);
  });

  test('the native device id wins and replaces the stored one', async () => {
    dispatcher = new Dispatcher(DISPATCHER!);
    const native = (await dispatcher.value('get_device_identity', { fallbackId: null, fallbackName: null })) as {
      deviceId: string;
    };
    const page = await rig.open({ dispatcher });
    await page.page.goto(`${rig.url}/blank`);
    await page.page.evaluate(() => localStorage.setItem('tsy-device-id-v1', 'local-only-id'));
    await page.page.goto(`${rig.url}/fixture/`);
    await fixtureReady(page.page);
    const seen = await page.page.evaluate(() => ({
      id: (globalThis as unknown as { __fixture: { deviceId: string } }).__fixture.deviceId,
      stored: localStorage.getItem('tsy-device-id-v1'),
    }));
    expect(seen).toEqual({ id: native.deviceId, stored: native.deviceId });
    expect(page.invoked('get_device_identity')).toEqual([{ fallbackId: 'local-only-id', fallbackName: null }]);
  });

  test('setCaDisabled(true) survives a reload', async () => {
    const page = await startWith({});
    const caDisabled = () =>
      page.page.evaluate(() => (globalThis as unknown as { __fixture: { settings: () => { caDisabled: boolean } } }).__fixture.settings().caDisabled);
    expect(await caDisabled()).toBe(false);
    await page.page.evaluate(() =>
      (globalThis as unknown as { __fixture: { settings: () => { setCaDisabled: (v: boolean) => Promise<void> } } }).__fixture
        .settings()
        .setCaDisabled(true),
    );
    await expect.poll(caDisabled).toBe(true);
    await page.page.reload();
    await fixtureReady(page.page);
    await expect.poll(caDisabled).toBe(true);
    expect(page.invoked('trust_policy_set')).toEqual([{ disabled: true }]);
  });
});

test('with no bridge, readWorkspaceTree gives the plain-browser record without any native call', async () => {
  const page = await rig.open();
  await page.page.goto(`${rig.url}/fixture/`);
  await fixtureReady(page.page);
  const answer = await page.page.evaluate(() =>
    (globalThis as unknown as { __fixture: { bridge: { readWorkspaceTree: (p: string) => Promise<unknown> } } }).__fixture.bridge.readWorkspaceTree('/tmp'),
  );
  expect(answer).toEqual({ ok: false, error: 'Browsing local folders requires the desktop app.' });
  expect(page.invokes).toEqual([]);
});
