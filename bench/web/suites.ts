// Every benchmark file of the page, one import line each; a file registers its cases with
// `benchCase` (harness.ts). Run them all with `bash bench/run web`.
import './tree.bench';
import './fileTree.bench';
import './serverData.bench';
import './syncStatus.bench';
import './repoActions.bench';
import './revisionDetail.bench';
import './availability.bench';
import './devices.bench';
