// The prompt to install an update the background check announced.
import type { UpdateSnapshot } from '../bridge';
import { formatIsolated, useAppI18n } from '../i18n';
import { Button, Card, Flex, Stack, Text } from '../kit';

export interface UpdateCardProps {
  snapshot: UpdateSnapshot;
  percent: number | null;
  error: string | null;
  installing: boolean;
  onInstall: () => void;
}

export function UpdateCard({ snapshot, percent, error, installing, onInstall }: UpdateCardProps) {
  const { app } = useAppI18n();
  const line = error ?? (percent === null ? app.auth.updateSigned : formatIsolated(app.auth.downloading, { percent }));
  return (
    <Card className="update-card" v="surface" size={3} aria-live="polite" testId="update-card">
      <Flex a="center" g={3}>
        <Stack g={1} className="update-copy">
          <Text fw={700}>{formatIsolated(app.auth.updateReady, { version: snapshot.version ?? snapshot.currentVersion })}</Text>
          <Text fs={12} tone={error ? 'danger' : 'muted'} testId="update-line">{line}</Text>
        </Stack>
        <Button type="button" tone="primary" v="soft" disabled={installing} loading={installing} onClick={onInstall}
          testId="update-install">
          {installing ? app.auth.installing : app.auth.install}
        </Button>
      </Flex>
    </Card>
  );
}
