// The session store: who is signed in to which server, the trust decisions and the device-limit
// step in progress, the remembered sign-in, the projects and their workspace folders. It holds no
// React; `ConnectionProvider` subscribes to it.
//
// Sign-ins are ordered: every `login` and `logout` takes the next number, and an outcome applies
// only while its number is still the latest. A superseded sign-in that got a token signs it out.
import * as bridge from '../bridge';
import { ServerApiClient, type OrgRecord, type ProjectSummary } from '../api/client';
import { isCompatibleVersion, versionMessage, CLIENT_VERSION } from '../api/version';
import { hostKey, removePin, setPin } from '../pins';
import { STORAGE_KEYS, emptyMap, ownValue, syncFromNative, writeThrough, type TextMap } from '../storage';
import { accountKey, isHandle } from './handle';
import {
  expirySeconds,
  readLastProjects,
  readOrgConnection,
  readWorkspaces,
  registryFolders,
  registryText,
  storeLastProject,
  writeOrgConnection,
} from './stored';
import type {
  AccountFields,
  Creds,
  DeviceLimitStep,
  LimitDevice,
  LoginForm,
  LoginResult,
  OrgConnection,
  PinMismatch,
  Result,
  Session,
  TrustPrompt,
  UserRecord,
} from './types';

export const NO_SERVER = 'Could not reach the server. Is it running?';
export const STARTUP_TIMEOUT_MS = 10_000;
export const STARTUP_SLOW = 'Your saved sign-in is taking too long. Log in to continue.';

export interface ConnectionState {
  orgConnection: OrgConnection | null;
  startupPending: boolean;
  startupError: string | null;
  session: Session | null;
  deviceLimit: DeviceLimitStep | null;
  trustPrompt: TrustPrompt | null;
  pinMismatch: PinMismatch | null;
  projects: ProjectSummary[];
  activeProjectId: string | null;
  workspacePaths: TextMap<string>;
  deviceName: string;
  loginSeq: number;
}

// What the store needs from outside; tests replace parts of it.
export interface ConnectionDeps {
  isDesktop: () => boolean;
  createClient: (address: string) => ServerApiClient;
  getDeviceName: () => Promise<string>;
  trustProbeCa: (host: string) => Promise<boolean>;
  fetchServerCertificate: (host: string) => Promise<import('../records').CertInfo | null>;
  saveSecret: (account: string, value: string) => Promise<void>;
  loadSecret: (account: string) => Promise<string | null>;
  deleteSecret: (account: string) => Promise<void>;
  workspacesLoad: () => Promise<string | null>;
  workspacesSave: (value: string) => Promise<boolean>;
  setPin: (address: string, fingerprint: string) => void;
  removePin: (address: string) => void;
}

export const defaultDeps: ConnectionDeps = {
  isDesktop: () => bridge.nativeBridge() !== null,
  createClient: (address) => new ServerApiClient(address),
  getDeviceName: bridge.getDeviceName,
  trustProbeCa: bridge.trustProbeCa,
  fetchServerCertificate: bridge.fetchServerCertificate,
  saveSecret: bridge.saveSecret,
  loadSecret: bridge.loadSecret,
  deleteSecret: bridge.deleteSecret,
  workspacesLoad: bridge.workspacesLoad,
  workspacesSave: bridge.workspacesSave,
  setPin,
  removePin,
};

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const ignore = () => {};

function projectList(value: unknown): ProjectSummary[] {
  return Array.isArray(value) ? value.filter((p): p is ProjectSummary => isObject(p) && typeof p.id === 'string') : [];
}

function limitDevices(value: unknown): LimitDevice[] {
  return Array.isArray(value) ? (value.filter(isObject) as LimitDevice[]) : [];
}

type Answer = Record<string, unknown>;

export class ConnectionStore {
  private state: ConnectionState;
  private listeners = new Set<() => void>();
  private seq = 0;
  private mounted = false;
  private workspacesLoaded = false;
  private startupEnded = false;

  constructor(
    readonly deviceId: string,
    private deps: ConnectionDeps = defaultDeps,
  ) {
    const orgConnection = readOrgConnection();
    this.state = {
      orgConnection,
      startupPending: orgConnection?.remember === true,
      startupError: null,
      session: null,
      deviceLimit: null,
      trustPrompt: null,
      pinMismatch: null,
      projects: [],
      activeProjectId: null,
      workspacePaths: emptyMap<string>(),
      deviceName: 'this-device',
      loginSeq: 0,
    };
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  getState = () => this.state;

  private set(patch: Partial<ConnectionState>) {
    const before = this.state;
    this.state = { ...before, ...patch };
    if (
      this.workspacesLoaded &&
      (before.workspacePaths !== this.state.workspacePaths ||
        before.projects !== this.state.projects ||
        before.activeProjectId !== this.state.activeProjectId)
    ) {
      this.pushWorkspaces();
    }
    for (const listener of this.listeners) listener();
  }

  private pushWorkspaces() {
    const { workspacePaths, projects, activeProjectId } = this.state;
    const names = emptyMap<string>();
    for (const p of projects) names[p.id] = typeof p.name === 'string' ? p.name : '';
    const registry = registryText(workspacePaths, names, activeProjectId);
    writeThrough(STORAGE_KEYS.workspaces, JSON.stringify(workspacePaths), () => this.deps.workspacesSave(registry));
  }

  // Once per store: the device name, the workspace mirror and the start-up resume. Strict mode's
  // second mount finds it started.
  start(): void {
    if (this.mounted) return;
    this.mounted = true;
    this.deps.getDeviceName().then(
      (name) => {
        if (typeof name === 'string' && name) this.set({ deviceName: name });
      },
      ignore,
    );
    void this.loadWorkspaces();
    if (this.state.startupPending) void this.startupResume();
  }

  private async loadWorkspaces() {
    await syncFromNative(
      STORAGE_KEYS.workspaces,
      async () => {
        let text: string | null;
        try {
          text = await this.deps.workspacesLoad();
        } catch {
          return undefined;
        }
        if (typeof text !== 'string') return undefined;
        const folders = registryFolders(text);
        return folders ? JSON.stringify(folders) : folders;
      },
      async (text) => {
        let parsed: unknown;
        try {
          parsed = JSON.parse(text);
        } catch {
          return;
        }
        const local = emptyMap<string>();
        if (isObject(parsed)) for (const id of Object.keys(parsed)) if (typeof parsed[id] === 'string') local[id] = parsed[id];
        await this.deps.workspacesSave(registryText(local, emptyMap<string>(), null));
      },
    );
    // Folders set before the mirror was loaded win over the stored ones.
    const merged = { ...readWorkspaces(), ...this.state.workspacePaths };
    const paths = emptyMap<string>();
    for (const id of Object.keys(merged)) paths[id] = merged[id]!;
    this.workspacesLoaded = true;
    this.set({ workspacePaths: paths });
  }

  private async startupResume() {
    const end = (error: string | null) => {
      if (this.startupEnded) return;
      this.startupEnded = true;
      clearTimeout(timer);
      this.set({ startupPending: false, startupError: error });
    };
    const timer = setTimeout(() => end(STARTUP_SLOW), STARTUP_TIMEOUT_MS);
    const stored = this.state.orgConnection;
    if (!stored?.ip.trim() || !isHandle(stored.username)) return end(null);
    let token: string | null = null;
    try {
      token = await this.deps.loadSecret(accountKey(stored.ip, stored.username));
    } catch {
      token = null;
    }
    if (!token) return end(null);
    const result = await this.login({ ip: stored.ip, username: stored.username, password: '', remember: true });
    if (result.ok || result.trustRequired || result.pinMismatch || result.deviceLimitReached || result.superseded) {
      end(null);
    } else {
      end(result.error || 'Could not resume your saved sign-in.');
    }
  }

  // ---- sign-in -------------------------------------------------------------------------------

  login = async (form: LoginForm): Promise<LoginResult> => {
    const n = ++this.seq;
    const current = () => n === this.seq;
    if (this.state.startupError !== null) this.set({ startupError: null });
    const ip = form.ip.trim();
    const username = form.username.trim();
    const creds: Creds = { ip, username, password: form.password, remember: form.remember ?? true };
    if (!ip || !username) return { ok: false, error: 'Enter an IP and username first.' };
    if (!isHandle(username)) return { ok: false, error: 'Usernames are @handles — enter one after the @.' };

    const tls = !ip.startsWith('http://');
    const host = hostKey(ip);
    const api = this.deps.createClient(ip);
    const superseded = (): LoginResult => {
      if (api.token) api.logout().catch(ignore);
      return { ok: false, superseded: true };
    };

    let server = await api.getServer();
    if (!current()) return superseded();
    if (!server.ok && server.trustRequired && tls && this.deps.isDesktop()) {
      let trusted: boolean;
      try {
        trusted = await this.deps.trustProbeCa(host);
      } catch {
        return current() ? { ok: false, error: NO_SERVER } : superseded();
      }
      if (!current()) return superseded();
      if (trusted === true) {
        server = await api.getServer();
        if (!current()) return superseded();
      }
      if (!server.ok && server.trustRequired) {
        let cert;
        try {
          cert = await this.deps.fetchServerCertificate(host);
        } catch {
          return current() ? { ok: false, error: NO_SERVER } : superseded();
        }
        if (!current()) return superseded();
        if (!cert) return { ok: false, error: NO_SERVER };
        this.set({ trustPrompt: { cert, creds } });
        return { ok: false, trustRequired: true };
      }
    }
    if (!server.ok) {
      if (server.pinMismatch) {
        this.set({ pinMismatch: { host } });
        return { ok: false, pinMismatch: true, error: server.error };
      }
      if (server.caInvalid) return { ok: false, error: server.error };
      if (typeof server.status === 'number') return { ok: false, error: `${server.error} (HTTP ${server.status})` };
      return { ok: false, error: NO_SERVER };
    }
    const version = typeof server.version === 'string' ? server.version : null;
    if (!isCompatibleVersion(CLIENT_VERSION, version)) return { ok: false, error: versionMessage(version) };

    const key = accountKey(ip, username);
    if (!creds.password) {
      let token: string | null = null;
      try {
        token = await this.deps.loadSecret(key);
      } catch {
        token = null;
      }
      if (!current()) return superseded();
      if (!token) return { ok: false, error: 'Enter your password.' };
      const resumed = await api.resume(username, token, this.deviceId);
      if (!current()) return superseded();
      if (resumed.ok) return this.finish(n, api, resumed as Answer, creds);
      if (resumed.pinMismatch) {
        this.set({ pinMismatch: { host } });
        return { ok: false, pinMismatch: true, error: resumed.error };
      }
      if (resumed.status === 401) {
        this.deps.deleteSecret(key).catch(ignore);
        return { ok: false, error: 'Your saved sign-in expired. Enter your password.' };
      }
      return { ok: false, error: resumed.error || NO_SERVER };
    }

    const answer = await api.login(username, creds.password, this.deviceId, this.state.deviceName, creds.remember);
    if (!current()) return superseded();
    if (!answer.ok) {
      if (answer.pinMismatch) {
        this.set({ pinMismatch: { host } });
        return { ok: false, pinMismatch: true, error: answer.error };
      }
      return { ok: false, error: answer.error };
    }
    if (answer.deviceLimitReached) {
      this.set({
        deviceLimit: {
          api,
          devices: limitDevices(answer.devices),
          maxDevices: typeof answer.maxDevices === 'number' ? answer.maxDevices : 0,
          creds,
        },
      });
      return { ok: false, deviceLimitReached: true };
    }
    return this.finish(n, api, answer as Answer, creds);
  };

  private async finish(n: number, api: ServerApiClient, answer: Answer, creds: Creds): Promise<LoginResult> {
    const { ip, username, remember } = creds;
    const key = accountKey(ip, username);
    const rememberToken = typeof answer.rememberToken === 'string' && answer.rememberToken ? answer.rememberToken : null;
    if (remember && rememberToken) this.deps.saveSecret(key, rememberToken).catch(ignore);
    if (!remember) this.deps.deleteSecret(key).catch(ignore);

    const before = this.state.orgConnection;
    const sameAccount = before !== null && before.ip === ip && before.username === username;
    const expiry = expirySeconds(answer.rememberExpiresAt);
    const orgConnection: OrgConnection = {
      ip,
      username,
      remember,
      rememberExpiresAt: remember ? (expiry ?? (sameAccount ? before.rememberExpiresAt : null)) : null,
    };
    writeOrgConnection(orgConnection);
    api.onAuthExpired = this.silentResume(api, ip, username);

    const user = isObject(answer.user) ? answer.user : {};
    const org = isObject(answer.org) ? answer.org : {};
    this.set({
      orgConnection,
      session: { api, user, org },
      loginSeq: this.state.loginSeq + 1,
      projects: [],
      activeProjectId: null,
    });
    api.setActiveProject(null);

    const listed = await api.listProjects();
    if (n !== this.seq || this.state.session?.api !== api) return { ok: false, superseded: true };
    const projects = listed.ok ? projectList(listed.projects) : [];
    const active = this.chooseProject(api, projects);
    api.setActiveProject(active);
    this.set({ projects, activeProjectId: active });
    const folder = active ? ownValue(readWorkspaces(), active) : undefined;
    return { ok: true, autoOpened: !!folder };
  }

  private chooseProject(api: ServerApiClient, projects: ProjectSummary[]): string | null {
    const last = ownValue(readLastProjects(), api.baseUrl);
    if (last !== undefined && projects.some((p) => p.id === last)) return last;
    return projects[0]?.id ?? null;
  }

  // One resume at a time for a client: requests failing together wait for the same one.
  private silentResume(api: ServerApiClient, ip: string, username: string): () => Promise<string | null> {
    let running: Promise<string | null> | null = null;
    const key = accountKey(ip, username);
    const resume = async (): Promise<string | null> => {
      let token: string | null = null;
      try {
        token = await this.deps.loadSecret(key);
      } catch {
        token = null;
      }
      if (!token) return null;
      const answer = await api.resume(username, token, this.deviceId);
      const live = this.state.session?.api === api;
      if (!answer.ok) {
        if (answer.status === 401 && live) this.deps.deleteSecret(key).catch(ignore);
        return null;
      }
      if (live) {
        const stored = this.state.orgConnection;
        if (typeof answer.rememberToken === 'string' && answer.rememberToken && stored?.remember) {
          this.deps.saveSecret(key, answer.rememberToken).catch(ignore);
          const expiry = expirySeconds(answer.rememberExpiresAt);
          if (expiry !== null && stored.ip === ip && stored.username === username) {
            const orgConnection = { ...stored, rememberExpiresAt: expiry };
            writeOrgConnection(orgConnection);
            this.set({ orgConnection });
          }
        }
      }
      return typeof answer.token === 'string' ? answer.token : null;
    };
    return () => {
      if (!running) running = resume().finally(() => (running = null));
      return running;
    };
  }

  logout = (): void => {
    ++this.seq;
    const { session, orgConnection } = this.state;
    session?.api.logout().catch(ignore);
    let stored = orgConnection;
    if (orgConnection) {
      this.deps.deleteSecret(accountKey(orgConnection.ip, orgConnection.username)).catch(ignore);
      stored = { ...orgConnection, remember: false, rememberExpiresAt: null };
      writeOrgConnection(stored);
    }
    this.set({ session: null, projects: [], activeProjectId: null, orgConnection: stored });
  };

  // The session ends because the server refused its token.
  private dropSession(api: ServerApiClient) {
    if (this.state.session?.api !== api) return;
    this.set({ session: null, projects: [], activeProjectId: null });
  }

  // ---- trust ---------------------------------------------------------------------------------

  acceptTrust = async (): Promise<LoginResult> => {
    const prompt = this.state.trustPrompt;
    if (!prompt) return { ok: false };
    // Nothing the user could compare is trusted: without a fingerprint no pin is stored.
    if (!prompt.cert.fingerprint) return { ok: false };
    this.deps.setPin(hostKey(prompt.creds.ip), prompt.cert.fingerprint);
    this.set({ trustPrompt: null });
    return this.login(prompt.creds);
  };

  declineTrust = (): void => {
    if (this.state.trustPrompt) this.set({ trustPrompt: null });
  };

  forgetServerIdentity = (host: string): void => {
    this.deps.removePin(host);
    this.set({ pinMismatch: null });
  };

  dismissPinMismatch = (): void => {
    if (this.state.pinMismatch) this.set({ pinMismatch: null });
  };

  // ---- device limit --------------------------------------------------------------------------

  removeLimitDevice = async (deviceId: string): Promise<Result> => {
    const step = this.state.deviceLimit;
    if (!step) return { ok: false, error: 'No device manager open.' };
    const removed = await step.api.removeDevice(deviceId);
    if (removed.ok) {
      const listed = await step.api.getDevices('self');
      const open = this.state.deviceLimit;
      if (listed.ok && open && open.api === step.api) {
        this.set({
          deviceLimit: {
            ...open,
            devices: limitDevices(listed.devices),
            maxDevices: typeof listed.maxDevices === 'number' ? listed.maxDevices : open.maxDevices,
          },
        });
      }
    }
    return removed;
  };

  finishDeviceLogin = async (): Promise<LoginResult> => {
    const step = this.state.deviceLimit;
    if (!step) return { ok: false };
    step.api.logout().catch(ignore);
    this.set({ deviceLimit: null });
    return this.login(step.creds);
  };

  cancelDeviceLogin = (): void => {
    const step = this.state.deviceLimit;
    if (!step) return;
    step.api.logout().catch(ignore);
    this.set({ deviceLimit: null });
  };

  // ---- projects ------------------------------------------------------------------------------

  selectProject = (id: string | null): void => {
    const session = this.state.session;
    session?.api.setActiveProject(id);
    if (session && id) storeLastProject(session.api.baseUrl, id);
    if (this.state.activeProjectId !== id) this.set({ activeProjectId: id });
  };

  refreshProjects = async (): Promise<Result<{ projects: ProjectSummary[] }>> => {
    const session = this.state.session;
    if (!session) return { ok: false, error: 'Not logged in.' };
    const listed = await session.api.listProjects();
    if (this.state.session?.api !== session.api) return { ok: false, error: 'Not logged in.' };
    if (!listed.ok) {
      if (listed.status === 401) this.dropSession(session.api);
      return listed;
    }
    const projects = projectList(listed.projects);
    const keep = this.state.activeProjectId;
    const active = keep !== null && projects.some((p) => p.id === keep) ? keep : this.chooseProject(session.api, projects);
    session.api.setActiveProject(active);
    this.set({ projects, activeProjectId: active });
    return { ok: true, projects };
  };

  joinProject = async (code: string): Promise<Result<{ project: ProjectSummary }>> => {
    const session = this.state.session;
    if (!session) return { ok: false, error: 'Not logged in.' };
    const joined = await session.api.joinProject(code);
    if (!joined.ok) return joined;
    if (this.state.session?.api !== session.api) return { ok: false, error: 'Not logged in.' };
    const project = joined.project;
    if (!isObject(project) || typeof project.id !== 'string') return { ok: false, error: 'Invalid code.' };
    const projects = this.state.projects.some((p) => p.id === project.id)
      ? this.state.projects.map((p) => (p.id === project.id ? project : p))
      : [...this.state.projects, project];
    this.set({ projects });
    this.selectProject(project.id);
    return { ok: true, project };
  };

  refreshOrg = async (): Promise<void> => {
    const session = this.state.session;
    if (!session) return;
    const answer = await session.api.getOrg();
    if (this.state.session?.api !== session.api) return;
    if (!answer.ok) {
      if (answer.status === 401) this.dropSession(session.api);
      return;
    }
    const org = answer.org;
    if (!isObject(org)) return;
    const old = session.org as Record<string, unknown>;
    const changed = Object.keys(org).some((k) => JSON.stringify(org[k]) !== JSON.stringify(old[k]));
    if (changed) this.set({ session: { ...session, org: org as OrgRecord } });
  };

  // ---- workspace folders ---------------------------------------------------------------------

  setWorkspacePath = (path: string, projectId?: string | null): void => {
    const id = projectId ?? this.state.activeProjectId;
    if (!id) return;
    if (ownValue(this.state.workspacePaths, id) === path) return;
    const paths = emptyMap<string>();
    Object.assign(paths, this.state.workspacePaths);
    paths[id] = path;
    this.set({ workspacePaths: paths });
  };

  // ---- account -------------------------------------------------------------------------------

  private async userCall(send: (api: ServerApiClient) => Promise<Answer & { ok: boolean }>) {
    const session = this.state.session;
    if (!session) return { ok: false, error: 'Not connected.' };
    const answer = await send(session.api);
    const now = this.state.session;
    if (answer.ok && isObject(answer.user) && now?.api === session.api) {
      this.set({ session: { ...now, user: answer.user } });
    }
    return answer as Result<{ user: UserRecord }>;
  }

  updateAccount = (fields: AccountFields) => this.userCall((api) => api.patchAccount(fields) as never);
  updateDeviceName = (name: string) => this.userCall((api) => api.renameDevice(name) as never);
  uploadAvatar = (dataUrl: string) =>
    this.userCall(async (api) => {
      try {
        return (await api.uploadAvatar(dataUrl)) as never;
      } catch (error) {
        return { ok: false, error: error instanceof Error ? error.message : String(error) } as never;
      }
    });

  changePassword = async (oldPassword: string, newPassword: string): Promise<Result> => {
    const session = this.state.session;
    if (!session) return { ok: false, error: 'Not connected.' };
    const answer = await session.api.changePassword(oldPassword, newPassword);
    if (answer.ok) {
      const stored = this.state.orgConnection;
      if (stored) {
        try {
          await this.deps.deleteSecret(accountKey(stored.ip, stored.username));
        } catch {
          // A token left behind is refused by the server after the change.
        }
        const orgConnection = { ...this.state.orgConnection!, rememberExpiresAt: null };
        writeOrgConnection(orgConnection);
        this.set({ orgConnection });
      }
    }
    return answer;
  };
}
