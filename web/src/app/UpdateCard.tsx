// The prompt to install an update the native side offered, and what became of the install.
import type { UpdateSnapshot } from '../bridge';
import { formatIsolated, useAppI18n, type AppCopy } from '../i18n';
import { Button, Card, Flex, Stack, Text } from '../kit';

export interface UpdateCardProps {
  snapshot: UpdateSnapshot;
  percent: number | null;
  error: string | null;
  installing: boolean;
  /** Installed, but the application could not restart: only a new start of it takes the update. */
  restartNeeded: boolean;
  onInstall: () => void;
}

function lineText(app: AppCopy, { percent, error, restartNeeded }: Pick<UpdateCardProps, 'percent' | 'error' | 'restartNeeded'>) {
  if (restartNeeded) return app.auth.restartNeeded;
  if (error) return error;
  return percent === null ? app.auth.updateSigned : formatIsolated(app.auth.downloading, { percent });
}

export function UpdateCard({ snapshot, percent, error, installing, restartNeeded, onInstall }: UpdateCardProps) {
  const { app } = useAppI18n();
  const line = lineText(app, { percent, error, restartNeeded });
  return (
    <Card className="update-card" v="surface" size={3} aria-live="polite" testId="update-card">
      <Flex a="center" g={3}>
        <Stack g={1} className="update-copy">
          <Text fw={700}>{formatIsolated(app.auth.updateReady, { version: snapshot.version ?? snapshot.currentVersion })}</Text>
          <Text fs={12} tone={error && !restartNeeded ? 'danger' : 'muted'} testId="update-line">{line}</Text>
        </Stack>
        {!restartNeeded && (
          <Button type="button" tone="primary" v="soft" disabled={installing} loading={installing} onClick={onInstall}
            testId="update-install">
            {installing ? app.auth.installing : app.auth.install}
          </Button>
        )}
      </Flex>
    </Card>
  );
}
