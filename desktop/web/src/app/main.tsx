import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './AppRoot';
import { ConnectionProvider } from '../shell/connection';
import { ConsoleProvider } from '../shell/consoleLog';
import { ServerDataProvider } from '../shell/serverData';
import { SettingsProvider } from '../shell/settings';
import { startPage } from '../shell/start';
import '../styles/base.css';
import '../styles/views.css';

// Everything the page needs from the native side is settled before the first render.
const { deviceId } = await startPage();

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <SettingsProvider>
        <ConnectionProvider deviceId={deviceId}>
          <ServerDataProvider>
            <ConsoleProvider>
              <AppRoot />
            </ConsoleProvider>
          </ServerDataProvider>
        </ConnectionProvider>
      </SettingsProvider>
    </StrictMode>,
  );
}
