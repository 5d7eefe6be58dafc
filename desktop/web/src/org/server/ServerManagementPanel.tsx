// The "server" panel: the configuration form, then the project and backup lists, each list
// reloading when the other changes it. A project created, deleted or given new members here is
// also read into the signed-in user's own project list at once.
import { useState } from 'react';
import type { ServerApiClient } from '../../shell/api/client';
import { useConnection } from '../../shell/connection';
import { BackupsView } from './BackupsView';
import { ProjectsView } from './ProjectsView';
import { ServerConfigForm } from './ServerConfigView';

export function ServerManagement({
  api,
  role,
  logout,
  refreshProjects,
}: {
  api: ServerApiClient | null;
  role: string | null | undefined;
  logout: () => unknown;
  refreshProjects: () => unknown;
}) {
  const [projectsToken, setProjectsToken] = useState(0);
  const [backupsToken, setBackupsToken] = useState(0);
  return (
    <div className="server-mgmt">
      <div className="server-mgmt-layout">
        <div className="server-mgmt-config">
          <ServerConfigForm api={api} logout={logout} />
        </div>
        <div className="server-mgmt-projects">
          <ProjectsView
            api={api}
            role={role}
            refreshToken={projectsToken}
            onBackupCreated={() => setBackupsToken((n) => n + 1)}
            onProjectsChanged={() => void refreshProjects()}
          />
          <hr className="server-mgmt-divider" />
          <BackupsView
            api={api}
            refreshToken={backupsToken}
            onProjectsChanged={() => {
              setProjectsToken((n) => n + 1);
              void refreshProjects();
            }}
          />
        </div>
      </div>
    </div>
  );
}

export function ServerManagementPanel() {
  const { api, account, logout, refreshProjects } = useConnection();
  return <ServerManagement api={api} role={account?.role} logout={logout} refreshProjects={refreshProjects} />;
}
