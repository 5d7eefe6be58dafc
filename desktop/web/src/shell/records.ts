// The records the native commands answer, as far as the page reads them. Views that need more of a
// record widen it where they use it.

export type ResultRecord = { ok: boolean; error?: string };

export interface CertInfo {
  fingerprint: string;
  subject: string;
  not_before: string;
  not_after: string;
}

export interface TransferProgress {
  kind: 'pull' | 'upload';
  path: string;
  done: number;
  total: number;
  bytesDone: number;
  bytesTotal: number;
}

export type ProgressCallback = (event: TransferProgress) => void;

export interface FileError {
  path: string;
  error: string;
}

export type TreeResult = ResultRecord & { [key: string]: unknown };

export type PullResult = ResultRecord & {
  changed: string[];
  created: string[];
  dirsCreated: string[];
  errors: FileError[];
};

export type UploadResult = ResultRecord & { results: unknown[] };

export type FailedResult = ResultRecord & { failed: unknown[] };

export type ImportOutcome = ResultRecord & {
  copied: string[];
  collisions: string[];
  skipped: string[];
  errors: unknown[];
};

export type CreateFolderResult = ResultRecord;

export interface ConsoleCtx {
  server: string;
  token: string;
  username: string;
  deviceId: string;
  deviceName: string;
  projectId: string | null;
  projectName: string | null;
  workspacePath: string | null;
}

export type ChangedSet = 'files' | 'locks' | 'users' | 'projects' | 'backups';

export interface ConsoleResult {
  ok: boolean;
  output: string;
  changed: ChangedSet[];
}

export interface CommandOutputDto {
  ok: boolean;
  code: number;
  human: string;
  data: unknown;
  changed: ChangedSet[];
}

export interface ComputeStatusResponse {
  statuses: { path: string; status: string; detail: unknown }[];
  serverFiles: Record<string, unknown>;
  vanished: string[];
}

export interface DeviceIdentity {
  deviceId: string;
  deviceName: string;
}

export interface FetchResponse {
  status: number;
  body: string;
  etag: string | null;
}

export interface FileDropEvent {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths?: string[];
  x?: number;
  y?: number;
}
