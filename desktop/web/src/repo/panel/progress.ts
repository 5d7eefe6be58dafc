// The toolbar's progress line during a transfer, with a remaining-time estimate from the recent
// byte rate.
import type { TransferProgress } from '../../shell/records';

const WINDOW_MS = 20_000;
const MIN_SPAN_MS = 2_000;

const grouped = new Intl.NumberFormat(undefined);

export function estimateText(seconds: number): string {
  if (seconds < 60) return 'under a minute';
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `about ${minutes} min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `about ${hours} h` : `about ${hours} h ${rest} min`;
}

export function transferText(transfer: TransferProgress, estimate: string | null, format: Intl.NumberFormat = grouped): string {
  let text = transfer.kind === 'upload' ? 'Uploading' : 'Downloading';
  if (transfer.total > 0) {
    text += ` (${format.format(transfer.done)}/${format.format(transfer.total)} files`;
    if (transfer.bytesTotal > 0) text += ` · ${Math.floor((transfer.bytesDone / transfer.bytesTotal) * 100)}%`;
    text += ')';
  }
  if (estimate) text += ` · ${estimate} remaining`;
  return `${text}…`;
}

interface Sample {
  at: number;
  bytes: number;
}

// Samples of one transfer kind; the oldest are dropped once the window beyond them is 20 s long.
export class TransferEstimator {
  private samples: Sample[] = [];
  private kind: string | null = null;

  // Feeds one progress record (or none); answers the remaining seconds, or null without an estimate.
  update(transfer: TransferProgress | null, now: number): number | null {
    if (!transfer || !(transfer.bytesTotal > 0)) {
      this.samples = [];
      this.kind = null;
      return null;
    }
    if (transfer.kind !== this.kind) {
      this.samples = [];
      this.kind = transfer.kind;
    }
    this.samples.push({ at: now, bytes: transfer.bytesDone });
    while (this.samples.length > 2 && now - this.samples[1]!.at >= WINDOW_MS) this.samples.shift();
    return this.remaining(transfer);
  }

  private remaining(transfer: TransferProgress): number | null {
    if (transfer.bytesDone >= transfer.bytesTotal || this.samples.length < 2) return null;
    const first = this.samples[0]!;
    const last = this.samples[this.samples.length - 1]!;
    const span = last.at - first.at;
    const growth = last.bytes - first.bytes;
    if (span < MIN_SPAN_MS || growth <= 0) return null;
    const rate = growth / (span / 1000);
    return (transfer.bytesTotal - transfer.bytesDone) / rate;
  }
}
