// A stand-in for the live workspace, with the contract the app shell relies on: it shows who is
// signed in and signs out. The live workspace replaces this file.
import type { AuthProfile } from '../bridge';
import { useAppI18n } from '../i18n';
import { Alert, Button, Flex, Text } from '../kit';

export interface WorkspaceProps {
  user: AuthProfile;
  profileName: string;
  signOutPending: boolean;
  signOutError: string | null;
  onSignOut: () => void;
}

export function Workspace({ profileName, signOutPending, signOutError, onSignOut }: WorkspaceProps) {
  const { app } = useAppI18n();
  return (
    <div className="translate-workspace" data-testid="workspace">
      <Flex col g={3} p={4}>
        <Text fw={700} testId="workspace-profile-name">{profileName}</Text>
        {signOutError && <Alert tone="danger">{signOutError}</Alert>}
        <Button type="button" v="soft" className="sign-out-button" loading={signOutPending} onClick={onSignOut}
          testId="workspace-sign-out">{app.settings.signOut}</Button>
      </Flex>
    </div>
  );
}
