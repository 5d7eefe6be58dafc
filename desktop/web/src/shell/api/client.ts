// The page's only client of the server's /api/ interface. Every method resolves to a result
// record and never throws (except uploadAvatar on a text that is not a data URL).
import { errorText } from '../native/shellObject';
import { dataUrlBytes } from './dataUrl';
import { clientFetch } from './transport';

export type ApiFailure = {
  ok: false;
  error: string;
  status?: number;
  pinMismatch?: boolean;
  trustRequired?: boolean;
  caInvalid?: boolean;
  // The server took the connection but gave no answer in time.
  timedOut?: boolean;
  detail?: string;
};

export type ApiSuccess<T> = { ok: true; etag?: string; notModified?: boolean; bodyBase64?: string } & Partial<T>;

export type ApiResult<T = Record<string, unknown>> = ApiSuccess<T> | ApiFailure;

export interface RequestOptions {
  json?: unknown;
  body?: string | Uint8Array | null;
  headers?: Record<string, string>;
  binary?: boolean;
  etag?: string | null;
}

export interface ProjectSummary {
  id: string;
  name: string;
  sizeBytes: number;
  memberCount: number;
  lastCommitAt: string | number | null;
}

export interface OrgRecord {
  name: string;
  timezone: string;
  membersScope: string;
  availabilityScope: string;
  organizationEnabled: boolean;
}

export interface SessionAnswer {
  token: string;
  user: Record<string, unknown>;
  org: OrgRecord;
  rememberToken: string;
  rememberExpiresAt: string | number;
  deviceLimitReached: boolean;
  devices: Record<string, unknown>[];
  maxDevices: number;
}

export interface DepotTreeAnswer {
  children: unknown[];
  modifiedMs: number;
  headRevision: number;
}

export interface MeetingInput {
  weekNumber: number;
  startDay: number;
  startHour: number;
  endDay: number;
  endHour: number;
  subject: string;
}

type Dict = Record<string, unknown>;

const NO_SERVER = 'Could not reach the server. Is it running?';
export const NOT_ANSWERING = 'The server is not answering. The request timed out.';
// The native transport's words for a connect or read time-out.
const TIMED_OUT = /\btimed out\b/i;

// A path segment made of outside text. "." and ".." would be resolved away by URL handling and
// reach another endpoint, so they are escaped too.
export function encodeSegment(segment: string): string {
  if (segment === '.') return '%2E';
  if (segment === '..') return '%2E%2E';
  return encodeURIComponent(segment);
}

function isPlainObject(value: unknown): value is Dict {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function transportFailure(method: string, path: string, failure: unknown): ApiFailure {
  const text = errorText(failure);
  if (text.includes('PIN_MISMATCH')) {
    return { ok: false, pinMismatch: true, error: 'Server identity changed — connection refused.' };
  }
  if (text.includes('NO_PIN')) return { ok: false, trustRequired: true, error: 'Server not yet trusted.' };
  if (text.includes('CA_INVALID')) {
    return {
      ok: false,
      caInvalid: true,
      error:
        'This server is set to require a valid certificate authority, and its certificate did not validate. Connection refused.',
    };
  }
  console.warn(`[api] ${method} ${path} failed:`, failure);
  if (TIMED_OUT.test(text)) return { ok: false, timedOut: true, error: NOT_ANSWERING, detail: text };
  return { ok: false, error: NO_SERVER, detail: text };
}

export class ServerApiClient {
  readonly baseUrl: string;
  token: string | null = null;
  activeProjectId: string | null = null;
  onAuthExpired: (() => Promise<string | null>) | null = null;

  constructor(address: string) {
    this.baseUrl = address.startsWith('http://') || address.startsWith('https://') ? address : `https://${address}`;
  }

  setActiveProject(id: string | null): void {
    this.activeProjectId = id;
  }

  authHeaders(): Record<string, string> {
    const headers: Record<string, string> = {};
    if (this.token) headers.Authorization = `Bearer ${this.token}`;
    if (this.activeProjectId) headers['X-Project'] = this.activeProjectId;
    return headers;
  }

  fileContentUrl(path: string): string {
    return `${this.baseUrl}/api/files/content?path=${encodeURIComponent(path)}`;
  }

  // The server's avatar path on this server, or null for none and for anything that would leave
  // the server's origin ("//host/x", "@host/x").
  avatarUrl(path: string | null | undefined): string | null {
    if (!path || !path.startsWith('/') || path.startsWith('//')) return null;
    const url = this.baseUrl + path;
    try {
      return new URL(url).origin === new URL(this.baseUrl).origin ? url : null;
    } catch {
      return null;
    }
  }

  request<T = Dict>(method: string, path: string, options: RequestOptions = {}): Promise<ApiResult<T>> {
    return this.send<T>(method, path, options, false);
  }

  private async send<T>(method: string, path: string, options: RequestOptions, repeat: boolean): Promise<ApiResult<T>> {
    const project = this.activeProjectId;
    const token = this.token;
    const headers: Record<string, string> = {};
    if (options.json !== undefined) headers['Content-Type'] = 'application/json';
    if (token) headers.Authorization = `Bearer ${token}`;
    if (project) headers['X-Project'] = project;
    if (options.etag) headers['If-None-Match'] = options.etag;
    const body = options.json !== undefined ? JSON.stringify(options.json) : (options.body ?? null);

    let response;
    try {
      response = await clientFetch(this.baseUrl + path, {
        method,
        headers: { ...headers, ...options.headers },
        body,
        binary: options.binary === true,
      });
    } catch (failure) {
      return transportFailure(method, path, failure);
    }

    const status = response.status;
    if (status === 304) return { ok: true, notModified: true, etag: options.etag ?? undefined } as ApiSuccess<T>;

    if (options.binary) {
      if (!response.ok) {
        const failure: ApiFailure = { ok: false, status, error: `Server error (${status})` };
        return (status === 401 && (await this.afterUnauthorized<T>(method, path, options, repeat, project, token))) || failure;
      }
      try {
        return { ok: true, bodyBase64: await response.text() } as ApiSuccess<T>;
      } catch (failure) {
        return transportFailure(method, path, failure);
      }
    }

    let parsed: unknown;
    try {
      parsed = await response.json();
    } catch {
      parsed = {};
    }
    const answer = isPlainObject(parsed) ? parsed : {};
    if (!response.ok) {
      const error = typeof answer.error === 'string' && answer.error ? answer.error : `Server error (${status})`;
      const failure: ApiFailure = { ok: false, status, error };
      return (status === 401 && (await this.afterUnauthorized<T>(method, path, options, repeat, project, token))) || failure;
    }
    const etag = response.headers.get('etag');
    // Spread copies keys as own data, so a "__proto__" key of the answer stays a plain key.
    return { ok: true, ...(etag ? { etag } : {}), ...answer } as ApiSuccess<T>;
  }

  // One silent resume and one repeat; null leaves the first failure standing.
  private async afterUnauthorized<T>(
    method: string,
    path: string,
    options: RequestOptions,
    repeat: boolean,
    project: string | null,
    sentToken: string | null,
  ): Promise<ApiResult<T> | null> {
    if (!this.onAuthExpired || repeat || path === '/api/login' || path === '/api/session/resume') return null;
    let token: string | null;
    if (this.token && this.token !== sentToken) {
      // A resume that ended after this request was sent already brought a new token.
      token = this.token;
    } else {
      try {
        token = await this.onAuthExpired();
      } catch {
        token = null;
      }
    }
    if (!token) return null;
    this.token = token;
    if (this.activeProjectId !== project) return null;
    return this.send<T>(method, path, options, true);
  }

  private async keepToken<T extends { token?: unknown }>(answer: Promise<ApiResult<T>>): Promise<ApiResult<T>> {
    const result = await answer;
    if (result.ok && typeof result.token === 'string') this.token = result.token;
    return result;
  }

  // Session
  getServer() {
    return this.request<{ version: string }>('GET', '/api/server');
  }
  login(username: string, password: string, deviceId: string, deviceName: string, remember = false) {
    return this.keepToken(
      this.request<SessionAnswer>('POST', '/api/login', {
        json: { username, password, deviceId, deviceName, remember },
      }),
    );
  }
  resume(username: string, rememberToken: string, deviceId: string) {
    return this.keepToken(
      this.request<SessionAnswer>('POST', '/api/session/resume', { json: { username, rememberToken, deviceId } }),
    );
  }
  logout() {
    return this.request('POST', '/api/logout', { json: {} });
  }
  listProjects() {
    return this.request<{ projects: ProjectSummary[] }>('GET', '/api/projects');
  }
  joinProject(code: string) {
    return this.request<{ project: ProjectSummary }>('POST', '/api/projects/join', { json: { code } });
  }
  getOrg() {
    return this.request<{ org: OrgRecord }>('GET', '/api/org');
  }

  // Shared server data
  getUsers() {
    return this.request<{ users: Dict[] }>('GET', '/api/users');
  }
  getRevisions({ limit, before, paths = [], query = '' }: { limit?: number; before?: number | string | null; paths?: string[]; query?: string } = {}) {
    const parts: string[] = [];
    if (limit !== undefined && limit !== null) parts.push(`limit=${encodeURIComponent(String(limit))}`);
    if (before !== undefined && before !== null) parts.push(`before=${encodeURIComponent(String(before))}`);
    if (query) parts.push(`q=${encodeURIComponent(query)}`);
    for (const path of paths) parts.push(`path=${encodeURIComponent(path)}`);
    const search = parts.length > 0 ? `?${parts.join('&')}` : '';
    return this.request<{ revisions: Dict[]; nextBefore: number | string | null }>('GET', `/api/revisions${search}`);
  }
  getFileHistories(paths: string[]) {
    return this.request<{ histories: Record<string, Dict[]> }>('POST', '/api/files/history/batch', { json: { paths } });
  }
  getDepotTree(etag?: string | null) {
    return this.request<DepotTreeAnswer>('GET', '/api/depot/tree', { etag: etag ?? null });
  }
  getIgnore() {
    return this.request<{ text: string }>('GET', '/api/ignore');
  }
  getLocks() {
    return this.request<{ locks: Record<string, { username: string; deviceId: string; deviceName: string }> }>(
      'GET',
      '/api/locks',
    );
  }
  getAvailability() {
    return this.request<{ availability: Record<string, string[]>; meetings: Dict[] }>('GET', '/api/availability');
  }
  setMyAvailability(slots: string[]) {
    return this.request('PUT', '/api/availability/me', { json: { slots: [...slots].sort() } });
  }
  createMeeting(meeting: MeetingInput) {
    return this.request<{ meeting: Dict }>('POST', '/api/meetings', { json: meeting });
  }
  updateMeeting(id: string | number, meeting: MeetingInput) {
    return this.request<{ meeting: Dict }>('PATCH', `/api/meetings/${encodeSegment(String(id))}`, { json: meeting });
  }
  deleteMeeting(id: string | number) {
    return this.request('DELETE', `/api/meetings/${encodeSegment(String(id))}`);
  }

  // Devices and account
  getDevices(scope?: 'self' | null) {
    return this.request<{ devices: Dict[]; maxDevices: number; admin: boolean }>(
      'GET',
      scope === 'self' ? '/api/devices?scope=self' : '/api/devices',
    );
  }
  removeDevice(deviceId: string) {
    return this.request('DELETE', '/api/devices', { json: { deviceId } });
  }
  checkinDeviceFile({ deviceId, projectId, path }: { deviceId: string; projectId: string; path: string }) {
    return this.request('POST', '/api/devices/checkin', { json: { deviceId, projectId, path } });
  }
  releaseFiles(paths: string[]) {
    return this.request('POST', '/api/files/release', { json: { paths } });
  }
  forceUnlockFiles(paths: string[]) {
    return this.request('POST', '/api/files/unlock', { json: { paths } });
  }
  rollbackFile(path: string, revision: number) {
    return this.request<{ locks: Dict; change: Dict; revision: Dict }>('POST', '/api/rollback', {
      json: { path, revision },
    });
  }
  patchAccount(fields: { displayName?: string; timezone?: string; status?: string }) {
    return this.request<{ user: Dict }>('PATCH', '/api/account', { json: fields });
  }
  changePassword(oldPassword: string, newPassword: string) {
    return this.request('POST', '/api/account/password', { json: { oldPassword, newPassword } });
  }
  renameDevice(name: string) {
    return this.request<{ user: Dict }>('PATCH', '/api/account/device', { json: { name } });
  }
  async uploadAvatar(dataUrl: string) {
    const bytes = dataUrlBytes(dataUrl);
    return this.request<{ user: Dict }>('PUT', '/api/avatars/me', {
      body: bytes,
      headers: { 'Content-Type': 'image/png' },
    });
  }
  async fetchAvatarDataUrl(path: string): Promise<string | null> {
    const result = await this.request('GET', path, { binary: true });
    return result.ok && typeof result.bodyBase64 === 'string' ? `data:image/png;base64,${result.bodyBase64}` : null;
  }

  // Administration
  getAdminConfig() {
    return this.request<{ config: Dict; owner: string; readOnly: Dict }>('GET', '/api/admin/config');
  }
  saveAdminConfig(config: Dict) {
    return this.request<{ deferred: unknown }>('PUT', '/api/admin/config', { json: { config } });
  }
  shutdownServer() {
    return this.request('POST', '/api/admin/shutdown');
  }
  getAdminProjects() {
    return this.request<{ projects: Dict[]; users: Dict[]; inviteCodesDisabled: boolean }>('GET', '/api/admin/projects');
  }
  createProject(name: string) {
    return this.request('POST', '/api/admin/projects', { json: { name } });
  }
  deleteProject(id: string) {
    return this.request('DELETE', `/api/admin/projects/${encodeSegment(id)}`);
  }
  setProjectMember(id: string, username: string, member: boolean) {
    return this.request<{ project: Dict }>('POST', `/api/admin/projects/${encodeSegment(id)}/members`, {
      json: { username, member },
    });
  }
  removeProjectMember(id: string, handle: string) {
    return this.request('DELETE', `/api/admin/projects/${encodeSegment(id)}/members`, { json: { handle } });
  }
  setPermanentCode(id: string, code: string, active: boolean) {
    return this.request<{ project: Dict }>('PUT', `/api/admin/projects/${encodeSegment(id)}/invite/permanent`, {
      json: { code, active },
    });
  }
  regenerateTemporaryCode(id: string) {
    return this.request<{ code: string }>('POST', `/api/admin/projects/${encodeSegment(id)}/invite/temporary/regenerate`);
  }
  getBackups() {
    return this.request<{ backups: Dict[] }>('GET', '/api/admin/backups');
  }
  // The backup's own name travels with it; the server adds the date to the file name.
  createBackup(projectId: string, name: string) {
    return this.request('POST', '/api/admin/backups', { json: { projectId, name: name.trim() } });
  }
  checkBackup(name: string) {
    return this.request<{ integrity: Dict }>('POST', '/api/admin/backups/check', { json: { name } });
  }
  generateProjectFromBackup(name: string, projectName?: string | null) {
    return this.request<{
      projectName: string;
      membersMatched: number;
      membersTotal: number;
      membersMissing: string[];
      locksCleared: number;
    }>('POST', `/api/admin/backups/${encodeSegment(name)}/generate`, {
      json: projectName ? { name: projectName } : {},
    });
  }
  deleteBackup(name: string) {
    return this.request('DELETE', `/api/admin/backups/${encodeSegment(name)}`);
  }
  adminSetRole(username: string, role: string) {
    return this.request('PUT', `/api/admin/users/${encodeSegment(username)}/role`, { json: { role } });
  }
  adminDeleteUser(username: string) {
    return this.request('DELETE', `/api/admin/users/${encodeSegment(username)}`);
  }
  adminAddUser(handle: string, password: string) {
    return this.request('POST', '/api/admin/users', { json: { handle, password } });
  }
  adminSetPassword(handle: string, password: string) {
    return this.request('PUT', `/api/admin/users/${encodeSegment(handle)}/password`, { json: { password } });
  }
}
