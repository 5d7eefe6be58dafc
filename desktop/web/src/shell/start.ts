// Page start: everything the page settles before it renders.
import { buildNativeBridge, installBridge, loadNativeModules, type NativeBridge } from './bridge';
import { resolveDeviceId } from './deviceId';
import { shellObject } from './native/shellObject';
import { syncPinsFromNative } from './pins';
import { buildPlatform } from './platform';

export interface PageStart {
  bridge: NativeBridge | null;
  deviceId: string;
}

export async function startPage(): Promise<PageStart> {
  let bridge: NativeBridge | null = null;
  if (shellObject()) {
    const core = await import('./native/core');
    await syncPinsFromNative(core.invoke);
    bridge = buildNativeBridge(await loadNativeModules(), buildPlatform);
  } else {
    await syncPinsFromNative(null);
  }
  installBridge(bridge);
  const deviceId = await resolveDeviceId(bridge ? bridge.invoke : null);
  return { bridge, deviceId };
}
