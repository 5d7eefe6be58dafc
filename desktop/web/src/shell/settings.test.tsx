import { act, render, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { expect, test } from 'vitest';
import { flush, installFakeShell } from '../testing/fakeShell';
import { CA_POLICY_ERROR, DEFAULT_SETTINGS, SettingsProvider, useSettings } from './settings';

const KEY = 'tsy-settings-v1';
const wrapper = ({ children }: { children: ReactNode }) => <SettingsProvider>{children}</SettingsProvider>;

test('stored settings merge over the defaults and unknown keys are written back unchanged', () => {
  localStorage.setItem(KEY, JSON.stringify({ showServerNames: false, futureKey: { deep: [1] } }));
  const { result } = renderHook(() => useSettings(), { wrapper });
  expect(result.current.showServerNames).toBe(false);
  expect(result.current.warningsEnabled).toBe(DEFAULT_SETTINGS.warningsEnabled);
  act(() => result.current.setBoldTabStyling(true));
  expect(result.current.boldTabStyling).toBe(true);
  expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({
    ...DEFAULT_SETTINGS,
    showServerNames: false,
    boldTabStyling: true,
    futureKey: { deep: [1] },
  });
});

test.each(['{broken', '[1,2]', '"text"'])('an unusable stored value %j gives the defaults', (stored) => {
  localStorage.setItem(KEY, stored);
  const { result } = renderHook(() => useSettings(), { wrapper });
  expect(result.current.listChangesHint).toBe(true);
  expect(result.current.showTimeTracking).toBe(false);
});

test('the trust policy is read once at mount', async () => {
  const shell = installFakeShell({ trust_policy_get: () => true });
  const { result } = renderHook(() => useSettings(), { wrapper });
  expect(result.current.caDisabled).toBe(false);
  await act(flush);
  expect(result.current.caDisabled).toBe(true);
  expect(shell.invoked('trust_policy_get')).toHaveLength(1);
});

test('a change made before the first policy answer wins over the late answer', async () => {
  let answer!: (value: boolean) => void;
  const shell = installFakeShell({
    trust_policy_get: () => new Promise<boolean>((resolve) => (answer = resolve)),
    trust_policy_set: () => 0,
  });
  const { result } = renderHook(() => useSettings(), { wrapper });
  await act(() => result.current.setCaDisabled(true));
  expect(result.current.caDisabled).toBe(true);
  await act(async () => {
    answer(false);
    await flush();
  });
  expect(result.current.caDisabled).toBe(true);
  expect(shell.invoked('trust_policy_set')).toEqual([{ disabled: true }]);
});

test('a failed policy change keeps the value and shows the error until the next try', async () => {
  let fail = true;
  installFakeShell({
    trust_policy_get: () => false,
    trust_policy_set: () => (fail ? Promise.reject('locked') : 1),
  });
  const { result } = renderHook(() => useSettings(), { wrapper });
  await act(() => result.current.setCaDisabled(true));
  expect(result.current.caDisabled).toBe(false);
  expect(result.current.caError).toBe(CA_POLICY_ERROR);
  fail = false;
  await act(() => result.current.setCaDisabled(true));
  expect(result.current.caError).toBeNull();
  expect(result.current.caDisabled).toBe(true);
});

test('useSettings outside its provider throws', () => {
  const Probe = () => {
    useSettings();
    return null;
  };
  expect(() => render(<Probe />)).toThrow('useSettings must be used within SettingsProvider');
});
