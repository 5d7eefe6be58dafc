// Seeded data for the web benchmarks, so every run times the same work.

export function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = ['asset', 'mesh', 'Level', 'texture', 'audio', 'script', 'Final', 'draft', 'scene', 'rig', 'anim', 'ui'];

export interface SourceFile {
  name: string;
  type: 'file';
  sizeBytes: number;
  modifiedMs: number;
}

export interface SourceFolder {
  name: string;
  type: 'folder';
  modifiedMs: number;
  children: SourceFile[];
}

// `folders` folders of `perFolder` files each, as a depot tree answer's children.
export function depotChildren(folders: number, perFolder: number, seed = 1): SourceFolder[] {
  const next = random(seed);
  const pick = () => WORDS[Math.floor(next() * WORDS.length)]!;
  const time = () => Date.UTC(2025, 0, 1) + Math.floor(next() * 400 * 86_400_000);
  const out: SourceFolder[] = [];
  for (let f = 0; f < folders; f++) {
    const children: SourceFile[] = [];
    for (let i = 0; i < perFolder; i++) {
      children.push({ name: `${pick()}_${pick()}_${i}.bin`, type: 'file', sizeBytes: Math.floor(next() * 50_000_000), modifiedMs: time() });
    }
    out.push({ name: `${pick()}-${f}`, type: 'folder', modifiedMs: time(), children });
  }
  return out;
}

export interface FlatFile {
  path: string;
  name: string;
  sizeBytes: number;
  modifiedMs: number;
}

// The same files as one flat array of paths.
export function flatFiles(children: SourceFolder[]): FlatFile[] {
  const rows: FlatFile[] = [];
  for (const folder of children) {
    for (const file of folder.children) {
      rows.push({ path: `${folder.name}/${file.name}`, name: file.name, sizeBytes: file.sizeBytes, modifiedMs: file.modifiedMs });
    }
  }
  return rows;
}
